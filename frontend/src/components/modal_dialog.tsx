import type { KeyboardEvent, MouseEvent, ReactNode, RefObject, SyntheticEvent } from "react";
import { useModalDialog } from "./modal_focus";

export interface ModalDialogProps {
  dialogRef: RefObject<HTMLDialogElement>;
  open: boolean;
  className: string;
  labelledBy: string;
  describedBy: string;
  busy: boolean;
  // Esc: the built-in closing never runs, the dialog decides what Esc does.
  escape: () => void;
  // A click on the backdrop, when the dialog closes on one.
  backdropClick?: () => void;
  // The browser closed the dialog on its own while the page still holds it open.
  closedWhileOpen: (dialog: HTMLDialogElement) => void;
  children: ReactNode;
}

// A modal dialog element of the page: shown while `open`, no Tab stop itself, with the focus
// handed back when it closes.
export function ModalDialog(props: ModalDialogProps) {
  const { dialogRef, open } = props;
  useModalDialog(dialogRef, open);

  // Esc is taken on the key as well as on the cancel request: browsers may refuse to let a page
  // cancel the built-in closing twice in a row, and the dialog must never close behind the
  // page's back.
  const onKeyDown = (event: KeyboardEvent<HTMLDialogElement>) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    props.escape();
  };
  const onCancel = (event: SyntheticEvent<HTMLDialogElement>) => {
    event.preventDefault();
    props.escape();
  };
  // A click whose target is the dialog element itself landed on the backdrop: the body covers
  // the whole of the dialog's box.
  const onClick = (event: MouseEvent<HTMLDialogElement>) => {
    if (event.target === event.currentTarget) props.backdropClick?.();
  };
  const onClose = () => {
    const dialog = dialogRef.current;
    if (open && dialog && !dialog.open) props.closedWhileOpen(dialog);
  };

  return (
    <dialog
      ref={dialogRef}
      className={props.className}
      tabIndex={-1}
      aria-labelledby={props.labelledBy}
      aria-describedby={props.describedBy}
      aria-busy={props.busy}
      onKeyDown={onKeyDown}
      onCancel={onCancel}
      onClick={onClick}
      onClose={onClose}
    >
      {props.children}
    </dialog>
  );
}
