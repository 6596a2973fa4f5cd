import { useEffect, useRef, type RefObject } from "react";

// The modal dialogs that are open now, the last one on top. The page stacks them (the
// running-process dialog opens over the restore dialog), and a closing dialog hands the focus to
// the one underneath when its opener can no longer take it.
const openDialogs: HTMLDialogElement[] = [];

const focusableSelector = "button, [href], input, select, textarea, [tabindex]";

function isDisabled(element: Element): boolean {
  return element.matches(":disabled") || element.getAttribute("aria-disabled") === "true";
}

// Whether focus can land on the element now: it is still in the page, enabled, and not inside a
// dialog that has been closed.
function canTakeFocus(element: Element | null): element is HTMLElement {
  if (!(element instanceof HTMLElement) || !element.isConnected || isDisabled(element)) return false;
  if (element === document.body) return false;
  const dialog = element.closest("dialog");
  return dialog === null || dialog.open;
}

function focusIfPossible(element: Element | null): boolean {
  if (!canTakeFocus(element)) return false;
  element.focus();
  return document.activeElement === element;
}

// The first element of the dialog that the Tab key reaches; when every control is disabled, the
// first one that script can focus (the heading), and last the dialog itself.
export function firstFocusableIn(dialog: HTMLElement): HTMLElement {
  const candidates = [...dialog.querySelectorAll<HTMLElement>(focusableSelector)].filter((element) => canTakeFocus(element));
  return candidates.find((element) => element.tabIndex >= 0) ?? candidates[0] ?? dialog;
}

// Where the focus lands when a dialog closes and neither its opener nor a dialog underneath can
// take it: the page marks that place (the wizard's step heading).
export const focusFallbackAttribute = "data-focus-fallback";

// After a dialog has closed: back to the element that opened it, or, when that is disabled or
// gone, into the dialog underneath, so that a keyboard user is never left in an open modal with
// nothing focused; with no dialog left, to the page's fallback rather than to the body.
function returnFocus(opener: Element | null) {
  if (focusIfPossible(opener)) return;
  const below = openDialogs[openDialogs.length - 1];
  if (below) {
    focusIfPossible(firstFocusableIn(below));
    return;
  }
  focusIfPossible(document.querySelector(`[${focusFallbackAttribute}]`));
}

// Whether a modal dialog of the page is open: the page behind it cannot take the focus now.
export function modalDialogOpen(): boolean {
  return openDialogs.some((dialog) => dialog.open);
}

function forget(dialog: HTMLDialogElement) {
  const index = openDialogs.indexOf(dialog);
  if (index >= 0) openDialogs.splice(index, 1);
}

// Shows the element as a modal dialog while `open` is true and closes it otherwise; when it
// closes, the focus returns as above. The caller moves the focus into the dialog once it is open.
export function useModalDialog(dialogRef: RefObject<HTMLDialogElement>, open: boolean) {
  const openerRef = useRef<Element | null>(null);
  const shownRef = useRef(false);

  useEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    if (open && !shownRef.current) {
      shownRef.current = true;
      openerRef.current = document.activeElement;
      if (!dialog.open) dialog.showModal();
      forget(dialog);
      openDialogs.push(dialog);
    } else if (!open && shownRef.current) {
      shownRef.current = false;
      if (dialog.open) dialog.close();
      forget(dialog);
      const opener = openerRef.current;
      openerRef.current = null;
      returnFocus(opener);
    }
  }, [open, dialogRef]);

  useEffect(() => {
    const dialog = dialogRef.current;
    return () => {
      if (dialog) forget(dialog);
    };
  }, [dialogRef]);
}
