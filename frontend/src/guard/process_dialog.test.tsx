import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { RunningProcess } from "../api/commands";
import { processDialogMessages } from "../i18n";
import { ProcessDialog, type ProcessDialogState } from "./process_dialog";
import type { ProcessPrompt } from "./running_process_flow";

const en = processDialogMessages.en;
const ko = processDialogMessages.ko;

function processOf(name: string, pid: number): RunningProcess {
  return { program: name.toLowerCase(), name, pid, startedAt: 1700000000, executable: `/bin/${name}`, isApp: false };
}

const listed: ProcessPrompt = {
  processes: [processOf("Codex", 1), processOf("ChatGPT", 2), processOf("Codex", 3)],
  failed: false,
  changed: false,
};

function dialogElement() {
  return document.querySelector("dialog") as HTMLDialogElement;
}

function buttons() {
  return within(dialogElement())
    .queryAllByRole("button", { hidden: true })
    .map((button) => [button.textContent, button.className]);
}

function show(state: ProcessDialogState | null, locale: "ko" | "en" = "en") {
  const choose = vi.fn();
  const view = render(<ProcessDialog locale={locale} state={state} choose={choose} />);
  return { choose, ...view };
}

describe("ProcessDialog", () => {
  it("stays closed without a guarded action", () => {
    show(null);
    expect(dialogElement().open).toBe(false);
    expect(dialogElement().getAttribute("aria-busy")).toBe("false");
  });

  it("opens busy, with the busy text only and the heading focused", () => {
    show({ action: "apply", prompt: null });
    const dialog = dialogElement();
    expect(dialog.open).toBe(true);
    expect(dialog.className).toBe("restore-dialog process-dialog");
    expect(dialog.getAttribute("aria-busy")).toBe("true");
    expect(dialog.getAttribute("aria-labelledby")).toBe("process-dialog-title");
    expect(dialog.getAttribute("aria-describedby")).toBe("process-dialog-description");
    expect(document.getElementById("process-dialog-description")?.textContent).toBe(en.busy);
    expect(document.activeElement?.id).toBe("process-dialog-title");
    expect(buttons()).toEqual([]);
  });

  it("lists one line per program name with its count, in order of first appearance", () => {
    show({ action: "apply", prompt: listed });
    const items = within(dialogElement())
      .getAllByRole("listitem", { hidden: true })
      .map((item) => item.textContent);
    expect(items).toEqual([en.count("Codex", 2), en.count("ChatGPT", 1)]);
    expect(document.getElementById("process-dialog-description")?.textContent).toBe(en.description);
  });

  it.each([
    {
      situation: "processes listed",
      prompt: listed,
      expected: [
        [en.cancel, "btn"],
        [en.proceed("apply"), "btn"],
        [en.stop("apply"), "btn btn-primary"],
      ],
    },
    {
      situation: "a failed inspection",
      prompt: { processes: [], error: "Unknown tool", failed: false, changed: false },
      expected: [
        [en.cancel, "btn"],
        [en.proceed("apply"), "btn"],
        [en.retry, "btn btn-primary"],
      ],
    },
    {
      situation: "a failed stop",
      prompt: { ...listed, error: "Codex (PID 1)", failed: true },
      expected: [
        [en.cancel, "btn"],
        [en.proceed("apply"), "btn"],
        [en.retryStop, "btn btn-primary"],
        [en.force("apply"), "btn btn-danger"],
      ],
    },
    {
      situation: "a changed set of programs",
      prompt: { ...listed, changed: true },
      expected: [
        [en.cancel, "btn"],
        [en.proceed("apply"), "btn"],
        [en.stop("apply"), "btn btn-primary"],
      ],
    },
  ])("shows the buttons of $situation", ({ prompt, expected }) => {
    show({ action: "apply", prompt });
    expect(buttons()).toEqual(expected);
  });

  it.each([
    [0, "cancel"],
    [1, "continue"],
    [2, "stop"],
  ])("answers button %i of a listed prompt with %s", (index, answer) => {
    const { choose } = show({ action: "mcp", prompt: listed });
    fireEvent.click(within(dialogElement()).getAllByRole("button", { hidden: true })[index]);
    expect(choose).toHaveBeenCalledWith(answer);
  });

  it("answers retry after a failed inspection and shows the error after its lead sentence", () => {
    const { choose } = show({
      action: "restore",
      prompt: { processes: [], error: "Unknown tool", failed: false, changed: false },
    });
    expect(within(dialogElement()).getByRole("alert", { hidden: true }).textContent).toBe(`${en.error} Unknown tool`);
    fireEvent.click(within(dialogElement()).getByRole("button", { name: en.retry, hidden: true }));
    expect(choose).toHaveBeenCalledWith("retry");
  });

  it("shows the changed note but not the failed note after a changed stop", () => {
    show({ action: "apply", prompt: { ...listed, changed: true } });
    expect(within(dialogElement()).getByRole("status", { hidden: true }).textContent).toBe(en.changed);
    expect(within(dialogElement()).queryByText(en.failed)).toBeNull();
  });

  it("asks for confirmation before a forced quit, and goes back without answering", () => {
    const { choose } = show({ action: "apply", prompt: { ...listed, error: "Codex (PID 1)", failed: true } });
    expect(within(dialogElement()).getByText(en.failed)).toBeTruthy();
    fireEvent.click(within(dialogElement()).getByRole("button", { name: en.force("apply"), hidden: true }));
    expect(choose).not.toHaveBeenCalled();
    expect(document.getElementById("process-dialog-description")?.textContent).toBe(en.forceWarning);
    expect(document.activeElement?.id).toBe("process-dialog-title");
    expect(buttons()).toEqual([
      [en.back, "btn"],
      [en.forceConfirm, "btn btn-danger"],
    ]);
    fireEvent.click(within(dialogElement()).getByRole("button", { name: en.back, hidden: true }));
    expect(buttons().map(([text]) => text)).toContain(en.force("apply"));

    fireEvent.click(within(dialogElement()).getByRole("button", { name: en.force("apply"), hidden: true }));
    fireEvent.click(within(dialogElement()).getByRole("button", { name: en.forceConfirm, hidden: true }));
    expect(choose).toHaveBeenCalledExactlyOnceWith("force");
  });

  it("asks the next prompt without the force confirmation of the last one", () => {
    const choose = vi.fn();
    const failed = { ...listed, failed: true };
    const view = render(<ProcessDialog locale="en" state={{ action: "apply", prompt: failed }} choose={choose} />);
    fireEvent.click(within(dialogElement()).getByRole("button", { name: en.force("apply"), hidden: true }));
    expect(document.getElementById("process-dialog-description")?.textContent).toBe(en.forceWarning);
    view.rerender(
      <ProcessDialog locale="en" state={{ action: "apply", prompt: { ...failed, changed: true } }} choose={choose} />,
    );
    expect(document.getElementById("process-dialog-description")?.textContent).toBe(en.description);
    expect(buttons().map(([text]) => text)).toContain(en.force("apply"));
    expect(choose).not.toHaveBeenCalled();
  });

  it("leaves the force confirmation on Esc, then cancels on a second Esc", () => {
    const { choose } = show({ action: "apply", prompt: { ...listed, failed: true } });
    fireEvent.click(within(dialogElement()).getByRole("button", { name: en.force("apply"), hidden: true }));
    fireEvent.keyDown(dialogElement(), { key: "Escape" });
    expect(choose).not.toHaveBeenCalled();
    expect(document.getElementById("process-dialog-description")?.textContent).toBe(en.description);
    fireEvent.keyDown(dialogElement(), { key: "Escape" });
    expect(choose).toHaveBeenCalledExactlyOnceWith("cancel");
    expect(dialogElement().open).toBe(true);
  });

  it("suppresses the built-in closing and does nothing on Esc while busy", () => {
    const { choose } = show({ action: "apply", prompt: null });
    const keyDown = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    dialogElement().dispatchEvent(keyDown);
    const cancel = new Event("cancel", { cancelable: true });
    dialogElement().dispatchEvent(cancel);
    expect(keyDown.defaultPrevented).toBe(true);
    expect(cancel.defaultPrevented).toBe(true);
    expect(choose).not.toHaveBeenCalled();
    expect(dialogElement().open).toBe(true);
  });

  it("answers cancel to the dialog's own cancel request while a prompt shows", () => {
    const { choose } = show({ action: "apply", prompt: listed });
    const cancel = new Event("cancel", { cancelable: true });
    dialogElement().dispatchEvent(cancel);
    expect(cancel.defaultPrevented).toBe(true);
    expect(choose).toHaveBeenCalledWith("cancel");
  });

  it("drops the force confirmation when a new question arrives, and closes when the run ends", () => {
    const { rerender, choose } = show({ action: "apply", prompt: { ...listed, failed: true } });
    fireEvent.click(within(dialogElement()).getByRole("button", { name: en.force("apply"), hidden: true }));
    rerender(<ProcessDialog locale="en" state={{ action: "apply", prompt: { ...listed, failed: true } }} choose={choose} />);
    expect(document.getElementById("process-dialog-description")?.textContent).toBe(en.description);
    rerender(<ProcessDialog locale="en" state={null} choose={choose} />);
    expect(dialogElement().open).toBe(false);
  });

  it("reopens itself if something closes it while the guard still runs", () => {
    show({ action: "apply", prompt: null });
    dialogElement().close();
    expect(dialogElement().open).toBe(true);
  });

  it("is no Tab stop itself, and gives the focus back to its opener when it closes", () => {
    const choose = vi.fn();
    const Page = ({ state }: { state: ProcessDialogState | null }) => (
      <>
        <button type="button">Apply</button>
        <ProcessDialog locale="en" state={state} choose={choose} />
      </>
    );
    const view = render(<Page state={null} />);
    const opener = screen.getByRole("button", { name: "Apply" });
    opener.focus();
    view.rerender(<Page state={{ action: "apply", prompt: listed }} />);
    expect(dialogElement().tabIndex).toBe(-1);
    expect(document.activeElement?.id).toBe("process-dialog-title");
    view.rerender(<Page state={null} />);
    expect(document.activeElement).toBe(opener);
  });

  it("speaks Korean with the Korean action word", () => {
    show({ action: "restore", prompt: listed }, "ko");
    expect(screen.getByRole("heading", { hidden: true }).textContent).toBe(ko.title);
    expect(buttons().map(([text]) => text)).toEqual([ko.cancel, "그냥 복원", "종료 후 복원"]);
  });
});
