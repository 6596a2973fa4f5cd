import { useCallback, useEffect, useRef, useState, type ReactElement } from "react";
import { inspectRunningProcesses, stopRunningProcesses } from "../api/commands";
import type { ToolId } from "../constants";
import { processDialogMessages, type GuardedAction, type Locale } from "../i18n";
import { ProcessDialog, type ProcessDialogState } from "./process_dialog";
import { RunningProcessFlow, type ProcessAnswer } from "./running_process_flow";

export interface RunningProcessGuard {
  // Runs body behind the running-process check and answers what it answered; nothing when body
  // did not run (the user cancelled, or a second call came while one runs). A failure of body
  // reaches the caller.
  run<T>(tool: ToolId, action: GuardedAction, body: () => Promise<T>): Promise<T | undefined>;
  // The restart notice after an action that ran while programs of the tool were left running.
  notice: string | null;
  // The running-process dialog; the root component places it first in the page.
  dialog: ReactElement;
}

export function useRunningProcessGuard(locale: Locale): RunningProcessGuard {
  const flowRef = useRef<RunningProcessFlow | null>(null);
  if (flowRef.current === null) flowRef.current = new RunningProcessFlow();
  const inFlightRef = useRef(false);
  const resolverRef = useRef<((answer: ProcessAnswer) => void) | null>(null);
  const mountedRef = useRef(true);
  const [dialogState, setDialogState] = useState<ProcessDialogState | null>(null);
  const [noticeShown, setNoticeShown] = useState(false);

  useEffect(() => {
    mountedRef.current = true;
    return () => {
      mountedRef.current = false;
      const resolve = resolverRef.current;
      resolverRef.current = null;
      resolve?.("cancel");
    };
  }, []);

  const run = useCallback(async <T,>(tool: ToolId, action: GuardedAction, body: () => Promise<T>) => {
    if (inFlightRef.current) return undefined;
    inFlightRef.current = true;
    const flow = flowRef.current as RunningProcessFlow;
    let answer: T | undefined;
    try {
      await flow.run(
        tool,
        {
          inspect: inspectRunningProcesses,
          stop: stopRunningProcesses,
          busy: () => {
            if (mountedRef.current) setDialogState({ action, prompt: null });
          },
          ask: (prompt) =>
            new Promise<ProcessAnswer>((resolve) => {
              if (!mountedRef.current) {
                resolve("cancel");
                return;
              }
              resolverRef.current = resolve;
              setDialogState({ action, prompt });
            }),
        },
        async (leftRunning) => {
          if (!mountedRef.current) return;
          setNoticeShown(false);
          answer = await body();
          if (mountedRef.current) setNoticeShown(leftRunning);
        },
      );
      return answer;
    } finally {
      inFlightRef.current = false;
      resolverRef.current = null;
      if (mountedRef.current) setDialogState(null);
    }
  }, []);

  const choose = useCallback((answer: ProcessAnswer) => {
    const resolve = resolverRef.current;
    if (!resolve) return;
    resolverRef.current = null;
    resolve(answer);
  }, []);

  return {
    run,
    notice: noticeShown ? processDialogMessages[locale].restart : null,
    dialog: <ProcessDialog locale={locale} state={dialogState} choose={choose} />,
  };
}
