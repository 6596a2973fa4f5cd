import { useEffect, type RefObject } from "react";
import type { DetectedTool } from "../../api/commands";
import { usePageTexts } from "../../app/page_texts";
import { ErrorLine } from "../../components/error_line";
import { ModalDialog } from "../../components/modal_dialog";
import { radioGroupKeys } from "../../components/radio_group";
import { toolCatalog, toolIds, type ToolId } from "../../constants";
import { SurfaceBadge } from "../shared/card_parts";
import { entryOf } from "../shared/detected_tools";

export interface RestoreDialogProps {
  dialogRef: RefObject<HTMLDialogElement>;
  headingRef: RefObject<HTMLHeadingElement>;
  open: boolean;
  detectedTools: DetectedTool[] | null;
  restoreTarget: ToolId | null;
  isRestoring: boolean;
  restoreError: string | null;
  chooseTarget: (tool: ToolId) => void;
  close: () => void;
  restore: () => void;
}

export function RestoreDialog(props: RestoreDialogProps) {
  const { t } = usePageTexts();
  const { dialogRef, headingRef, open, detectedTools, isRestoring } = props;
  const known = detectedTools !== null;
  const noneInstalled = known && toolIds.every((id) => !entryOf(detectedTools, id)?.installed);
  const choosable = toolIds.map((id) => !isRestoring && known && entryOf(detectedTools, id)?.installed === true);
  const keys = radioGroupKeys(choosable, props.restoreTarget === null ? -1 : toolIds.indexOf(props.restoreTarget), (index) =>
    props.chooseTarget(toolIds[index]),
  );

  useEffect(() => {
    if (open) headingRef.current?.focus();
  }, [open, headingRef]);

  return (
    <ModalDialog
      dialogRef={dialogRef}
      open={open}
      className="restore-dialog"
      labelledBy="restore-dialog-title"
      describedBy="restore-dialog-description restore-dialog-warning"
      busy={isRestoring}
      escape={props.close}
      backdropClick={props.close}
      // Should the browser close the dialog on its own, the page's state follows it, unless a
      // restore is running, which keeps the dialog up until it ends.
      closedWhileOpen={(dialog) => (isRestoring ? dialog.showModal() : props.close())}
    >
      {open ? (
        <div className="restore-dialog-body">
          <div className="restore-dialog-head">
            <div>
              <h2 id="restore-dialog-title" ref={headingRef} tabIndex={-1}>
                {t.restoreDialogTitle}
              </h2>
              <p id="restore-dialog-description">{t.restoreDialogDescription}</p>
            </div>
            <button
              type="button"
              className="restore-dialog-close"
              aria-label={t.restoreCancel}
              disabled={isRestoring}
              onClick={props.close}
            >
              ×
            </button>
          </div>
          <p id="restore-dialog-warning" className="restore-dialog-warning">
            {t.restoreDialogWarning}
          </p>
          <div className="restore-tool-list" role="radiogroup" aria-label={t.restoreDialogGroupLabel}>
            {toolIds.map((id, index) => {
              const entry = entryOf(detectedTools, id);
              const selected = props.restoreTarget === id;
              return (
                <button
                  key={id}
                  type="button"
                  role="radio"
                  aria-checked={selected}
                  data-tool={id}
                  className={`restore-tool-option${selected ? " selected" : ""}`}
                  disabled={!choosable[index]}
                  tabIndex={keys.tabIndex(index)}
                  onClick={() => props.chooseTarget(id)}
                  onKeyDown={keys.onKeyDown(index)}
                >
                  <span className="restore-radio" aria-hidden="true" />
                  <span className="restore-tool-name">{toolCatalog[id].label}</span>
                  <SurfaceBadge entry={entry} known={known} />
                </button>
              );
            })}
          </div>
          <p className="restore-dialog-unavailable">{t.restoreDialogUnavailable}</p>
          {noneInstalled ? (
            <div className="restore-dialog-empty" role="status">
              {t.restoreDialogNoInstalled}
            </div>
          ) : null}
          <ErrorLine className="restore-dialog-error" text={props.restoreError} />
          <div className="restore-dialog-actions">
            <button type="button" className="btn" disabled={isRestoring} onClick={props.close}>
              {t.restoreCancel}
            </button>
            <button
              type="button"
              className="btn btn-danger"
              disabled={isRestoring || props.restoreTarget === null}
              onClick={props.restore}
            >
              {isRestoring ? t.restoring : t.restoreSubmit}
            </button>
          </div>
        </div>
      ) : null}
    </ModalDialog>
  );
}
