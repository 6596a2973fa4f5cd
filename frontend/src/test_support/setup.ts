import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// A loaded machine (the native tests run beside these) makes the page slower, never wrong: every
// wait for the page polls with one generous limit instead of the library's one second.
configure({ asyncUtilTimeout: 15_000 });

// jsdom has the dialog element but none of its modal behaviour; this stands in for what the page
// relies on: showModal/close toggling "open", and close announcing itself.
const dialogPrototype = HTMLDialogElement.prototype as HTMLDialogElement & {
  showModal: () => void;
  close: (returnValue?: string) => void;
};
if (typeof dialogPrototype.showModal !== "function") {
  dialogPrototype.showModal = function showModal(this: HTMLDialogElement) {
    if (this.open) throw new DOMException("The dialog is already open.", "InvalidStateError");
    this.setAttribute("open", "");
  };
  dialogPrototype.close = function close(this: HTMLDialogElement) {
    if (!this.open) return;
    this.removeAttribute("open");
    this.dispatchEvent(new Event("close"));
  };
}

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  delete window.__LUMETRA__;
});
