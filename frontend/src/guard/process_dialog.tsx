import { useEffect, useRef, useState } from "react";
import type { RunningProcess } from "../api/commands";
import { ModalDialog } from "../components/modal_dialog";
import { processDialogMessages, type GuardedAction, type Locale } from "../i18n";
import type { ProcessAnswer, ProcessPrompt } from "./running_process_flow";

// None while no guarded action runs; a prompt of none means the guard is busy.
export interface ProcessDialogState {
  action: GuardedAction;
  prompt: ProcessPrompt | null;
}

export interface ProcessDialogProps {
  locale: Locale;
  state: ProcessDialogState | null;
  choose: (answer: ProcessAnswer) => void;
}

function countByName(processes: RunningProcess[]): Array<[name: string, running: number]> {
  const counts = new Map<string, number>();
  for (const process of processes) counts.set(process.name, (counts.get(process.name) ?? 0) + 1);
  return [...counts];
}

export function ProcessDialog({ locale, state, choose }: ProcessDialogProps) {
  const p = processDialogMessages[locale];
  const dialogRef = useRef<HTMLDialogElement>(null);
  const headingRef = useRef<HTMLHeadingElement>(null);
  // The force question belongs to the prompt it was asked on: a new prompt starts without it.
  const [forceAskedOn, setForceAskedOn] = useState<ProcessDialogState | null>(null);
  const forceConfirming = forceAskedOn !== null && forceAskedOn === state;
  const setForceConfirming = (asked: boolean) => setForceAskedOn(asked ? state : null);

  useEffect(() => {
    if (state) headingRef.current?.focus();
  }, [state]);

  useEffect(() => {
    if (forceConfirming) headingRef.current?.focus();
  }, [forceConfirming]);

  const prompt = state?.prompt ?? null;

  const escape = () => {
    if (!prompt) return;
    if (forceConfirming) setForceConfirming(false);
    else choose("cancel");
  };

  const action = state ? p.action[state.action] : "";

  let buttons: JSX.Element | null = null;
  if (prompt) {
    if (forceConfirming) {
      buttons = (
        <>
          <button type="button" className="btn" onClick={() => setForceConfirming(false)}>
            {p.back}
          </button>
          <button type="button" className="btn btn-danger" onClick={() => choose("force")}>
            {p.forceConfirm}
          </button>
        </>
      );
    } else {
      const common = (
        <>
          <button type="button" className="btn" onClick={() => choose("cancel")}>
            {p.cancel}
          </button>
          <button type="button" className="btn" onClick={() => choose("continue")}>
            {p.proceed(action)}
          </button>
        </>
      );
      if (prompt.processes.length === 0) {
        buttons = (
          <>
            {common}
            <button type="button" className="btn btn-primary" onClick={() => choose("retry")}>
              {p.retry}
            </button>
          </>
        );
      } else if (!prompt.failed) {
        buttons = (
          <>
            {common}
            <button type="button" className="btn btn-primary" onClick={() => choose("stop")}>
              {p.stop(action)}
            </button>
          </>
        );
      } else {
        buttons = (
          <>
            {common}
            <button type="button" className="btn btn-primary" onClick={() => choose("stop")}>
              {p.retryStop}
            </button>
            <button type="button" className="btn btn-danger" onClick={() => setForceConfirming(true)}>
              {p.force(action)}
            </button>
          </>
        );
      }
    }
  }

  const groups = prompt ? countByName(prompt.processes) : [];

  return (
    <ModalDialog
      dialogRef={dialogRef}
      open={state !== null}
      className="restore-dialog process-dialog"
      labelledBy="process-dialog-title"
      describedBy="process-dialog-description"
      busy={state !== null && prompt === null}
      escape={escape}
      // The dialog stays up for the guard's whole run, whatever closed it.
      closedWhileOpen={(dialog) => dialog.showModal()}
    >
      {state && (
        <div className="restore-dialog-body">
          <h2 id="process-dialog-title" ref={headingRef} tabIndex={-1}>
            {p.title}
          </h2>
          <p id="process-dialog-description">{!prompt ? p.busy : forceConfirming ? p.forceWarning : p.description}</p>
          {prompt && (
            <>
              {groups.length > 0 && (
                <ul>
                  {groups.map(([name, running]) => (
                    <li key={name}>{p.count(name, running)}</li>
                  ))}
                </ul>
              )}
              {prompt.changed && <p role="status">{p.changed}</p>}
              {prompt.failed && <p role="alert">{p.failed}</p>}
              {prompt.error !== undefined && (
                <p className="error" role="alert">
                  {`${p.error} ${prompt.error}`}
                </p>
              )}
              <div className="restore-dialog-actions process-dialog-actions">{buttons}</div>
            </>
          )}
        </div>
      )}
    </ModalDialog>
  );
}
