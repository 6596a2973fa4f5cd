import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { SetupResult } from "../../api/commands";
import { localeMessages, processDialogMessages } from "../../i18n";
import { button, deferred, renderWizard, runningProcess, tool } from "../../test_support/wizard_kit";

const en = localeMessages.en;

afterEach(() => {
  vi.unstubAllGlobals();
});

const nothing: SetupResult = { env: null, config: null, catalog: null, claudeModelCount: null, notes: [] };

function restoreDialog(): HTMLDialogElement {
  return document.querySelector('dialog[aria-labelledby="restore-dialog-title"]') as HTMLDialogElement;
}

function option(id: string): HTMLButtonElement {
  return restoreDialog().querySelector(`[data-tool="${id}"]`) as HTMLButtonElement;
}

async function openDialog() {
  await waitFor(() => expect(button(en.next).disabled).toBe(false));
  fireEvent.click(button(en.restoreButton));
  expect(restoreDialog().open).toBe(true);
}

function message(): string | null {
  return document.querySelector(".restore-message")?.textContent ?? null;
}

describe("restore dialog", () => {
  it("opens modal with focus on its heading and offers only installed tools", async () => {
    renderWizard({ detect_tools: () => [tool("claude", false), tool("codex", false, true), tool("opencode", true)] });
    await openDialog();
    const dialog = restoreDialog();
    expect(document.activeElement?.id).toBe("restore-dialog-title");
    expect(dialog.getAttribute("aria-describedby")).toBe("restore-dialog-description restore-dialog-warning");
    expect(option("claude").disabled).toBe(true);
    expect(within(option("claude")).getByText(en.notInstalled).className).toBe("badge badge-warn");
    expect(option("codex").disabled).toBe(false);
    expect(within(option("codex")).getByText("App").className).toBe("badge badge-ok");
    expect(within(option("opencode")).getByText("CLI · 1.0.0")).toBeTruthy();
    expect(within(dialog).getByText(en.restoreDialogUnavailable)).toBeTruthy();
    expect(dialog.querySelector(".restore-dialog-empty")).toBeNull();
    const submit = within(dialog).getByRole("button", { name: en.restoreSubmit }) as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    fireEvent.click(option("codex"));
    expect(option("codex").getAttribute("aria-checked")).toBe("true");
    expect(option("codex").classList.contains("selected")).toBe(true);
    expect(submit.disabled).toBe(false);
  });

  it("shows the empty state with every option disabled when no tool is installed", async () => {
    renderWizard({ detect_tools: () => [tool("claude", false), tool("codex", false), tool("opencode", false)] });
    await openDialog();
    const dialog = restoreDialog();
    expect(["claude", "codex", "opencode"].map((id) => option(id).disabled)).toEqual([true, true, true]);
    expect(within(dialog).getAllByText(en.notInstalled)).toHaveLength(3);
    expect(within(dialog).getByRole("status").textContent).toBe(en.restoreDialogNoInstalled);
    expect((within(dialog).getByRole("button", { name: en.restoreSubmit }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("disables every option with the pulsing badge while detection runs, without the empty state", async () => {
    renderWizard({ detect_tools: () => new Promise(() => undefined) });
    fireEvent.click(button(en.restoreButton));
    const dialog = restoreDialog();
    expect(["claude", "codex", "opencode"].map((id) => option(id).disabled)).toEqual([true, true, true]);
    expect(dialog.querySelectorAll(".restore-tool-option .badge-dot")).toHaveLength(3);
    expect(dialog.querySelector(".restore-dialog-empty")).toBeNull();
  });

  it.each([
    ["Esc", (dialog: HTMLDialogElement) => fireEvent.keyDown(dialog, { key: "Escape" })],
    ["the cancel request", (dialog: HTMLDialogElement) => fireEvent(dialog, new Event("cancel", { cancelable: true }))],
    ["a backdrop click", (dialog: HTMLDialogElement) => fireEvent.click(dialog)],
    ["the close button", (dialog: HTMLDialogElement) => fireEvent.click(dialog.querySelector(".restore-dialog-close")!)],
    [
      "Cancel",
      (dialog: HTMLDialogElement) => fireEvent.click(dialog.querySelector(".restore-dialog-actions .btn:not(.btn-danger)")!),
    ],
  ])("closes on %s and forgets the choice", async (_, close) => {
    renderWizard();
    await openDialog();
    fireEvent.click(option("codex"));
    close(restoreDialog());
    expect(restoreDialog().open).toBe(false);
    fireEvent.click(button(en.restoreButton));
    expect(option("codex").getAttribute("aria-checked")).toBe("false");
  });

  it("stays open on a click inside its content", async () => {
    renderWizard();
    await openDialog();
    fireEvent.click(restoreDialog().querySelector(".restore-dialog-warning")!);
    expect(restoreDialog().open).toBe(true);
  });

  it("reports a Codex restore with removed variables and a switched configuration, and cannot close meanwhile", async () => {
    const answer = deferred<SetupResult>();
    const shell = renderWizard({ restore_setup: () => answer.promise });
    await openDialog();
    fireEvent.click(option("codex"));
    fireEvent.click(within(restoreDialog()).getByRole("button", { name: en.restoreSubmit }));
    await waitFor(() => expect(shell.callsOf("restore_setup")).toEqual([{ tool: "codex", locale: "en" }]));
    const dialog = restoreDialog();
    expect(dialog.getAttribute("aria-busy")).toBe("true");
    expect((within(dialog).getByRole("button", { name: en.restoring }) as HTMLButtonElement).disabled).toBe(true);
    const stepButton = document.querySelector(".actions .btn-danger") as HTMLButtonElement;
    expect([stepButton.textContent, stepButton.disabled]).toEqual([en.restoring, true]);
    fireEvent.keyDown(dialog, { key: "Escape" });
    fireEvent.click(dialog);
    expect(dialog.open).toBe(true);
    // The language switch during the restore does not change the language of its message.
    fireEvent.click(screen.getByRole("button", { name: "한국어" }));
    await act(async () =>
      answer.resolve({
        ...nothing,
        env: { applied: ["A", "B"], skipped: [], failed: [], target: "/h/.zshrc" },
        config: { path: "/h/.codex/config.toml", backup: null },
      }),
    );
    expect(restoreDialog().open).toBe(false);
    expect(message()).toBe("Codex: Restored. (Removed environment variables: A, B · Switched to official settings)");
    expect(document.querySelector(".restore-message")?.getAttribute("role")).toBe("status");
  });

  it("reports a restore with notes only, and reopening removes the line", async () => {
    renderWizard({
      restore_setup: ({ tool: id }) => (id === "claude" ? { ...nothing, notes: ["Nothing to do.", "Done."] } : nothing),
    });
    await openDialog();
    fireEvent.click(option("opencode"));
    fireEvent.click(within(restoreDialog()).getByRole("button", { name: en.restoreSubmit }));
    await waitFor(() => expect(message()).toBe("OpenCode: Restored."));
    await openDialog();
    expect(message()).toBeNull();
    fireEvent.click(option("claude"));
    fireEvent.click(within(restoreDialog()).getByRole("button", { name: en.restoreSubmit }));
    await waitFor(() => expect(message()).toBe("Claude Code: Nothing to do. Done."));
  });

  it.each([
    ["the failure text", "disk full", "Restore failed: disk full"],
    ["the apply sentence for an empty failure", "", `Restore failed: ${en.applyFailed}`],
  ])("keeps the dialog open with %s", async (_, failure, shown) => {
    renderWizard({
      restore_setup: () => {
        throw failure;
      },
    });
    await openDialog();
    fireEvent.click(option("claude"));
    fireEvent.click(within(restoreDialog()).getByRole("button", { name: en.restoreSubmit }));
    const alert = await within(restoreDialog()).findByRole("alert");
    expect(alert.textContent).toBe(shown);
    expect(alert.className).toBe("error restore-dialog-error");
    expect(restoreDialog().open).toBe(true);
    expect(option("claude").getAttribute("aria-checked")).toBe("true");
    expect(message()).toBeNull();
  });

  it("stays as it was when cancelled in the process dialog", async () => {
    const shell = renderWizard({
      inspect_running_processes: () => [runningProcess("opencode", 5)],
      restore_setup: () => nothing,
    });
    await openDialog();
    fireEvent.click(option("opencode"));
    fireEvent.click(within(restoreDialog()).getByRole("button", { name: en.restoreSubmit }));
    const guardDialog = await screen.findByRole("dialog", { name: processDialogMessages.en.title });
    fireEvent.click(within(guardDialog).getByRole("button", { name: processDialogMessages.en.cancel }));
    await waitFor(() =>
      expect((within(restoreDialog()).getByRole("button", { name: en.restoreSubmit }) as HTMLButtonElement).disabled).toBe(false),
    );
    expect(restoreDialog().open).toBe(true);
    expect(option("opencode").getAttribute("aria-checked")).toBe("true");
    expect(restoreDialog().querySelector(".restore-dialog-error")).toBeNull();
    expect(shell.callsOf("restore_setup")).toHaveLength(0);
  });

  it("hands the focus back into the restore dialog when the process dialog closes over it", async () => {
    renderWizard({
      inspect_running_processes: () => [runningProcess("opencode", 5)],
      restore_setup: () => nothing,
    });
    await openDialog();
    fireEvent.click(option("opencode"));
    const submit = within(restoreDialog()).getByRole("button", { name: en.restoreSubmit }) as HTMLButtonElement;
    submit.focus();
    fireEvent.click(submit);
    const guardDialog = await screen.findByRole("dialog", { name: processDialogMessages.en.title });
    expect(document.activeElement?.id).toBe("process-dialog-title");
    fireEvent.keyDown(guardDialog, { key: "Escape" });
    await waitFor(() => expect(guardDialog.hasAttribute("open")).toBe(false));
    expect(restoreDialog().open).toBe(true);
    expect(restoreDialog().contains(document.activeElement)).toBe(true);
  });

  it("makes the options one Tab stop; the arrows move and choose, passing over tools that are not installed", async () => {
    renderWizard({ detect_tools: () => [tool("claude", true), tool("codex", false), tool("opencode", true)] });
    await openDialog();
    const tabStops = () => ["claude", "codex", "opencode"].map((id) => option(id).tabIndex);
    expect(tabStops()).toEqual([0, -1, -1]);
    option("claude").focus();
    fireEvent.keyDown(option("claude"), { key: "ArrowDown" });
    expect(option("opencode").getAttribute("aria-checked")).toBe("true");
    expect(document.activeElement).toBe(option("opencode"));
    expect(tabStops()).toEqual([-1, -1, 0]);
    fireEvent.keyDown(option("opencode"), { key: "ArrowDown" });
    expect(option("claude").getAttribute("aria-checked")).toBe("true");
    fireEvent.keyDown(option("claude"), { key: "End" });
    expect(option("opencode").getAttribute("aria-checked")).toBe("true");
  });

  it("shows the restart notice on step 0 after a restore that left the tool running", async () => {
    renderWizard({
      inspect_running_processes: () => [runningProcess("claude", 5)],
      restore_setup: () => ({ ...nothing, config: { path: "/h/.claude/settings.json", backup: null } }),
    });
    await openDialog();
    fireEvent.click(option("claude"));
    fireEvent.click(within(restoreDialog()).getByRole("button", { name: en.restoreSubmit }));
    const guardDialog = await screen.findByRole("dialog", { name: processDialogMessages.en.title });
    fireEvent.click(
      within(guardDialog).getByRole("button", {
        name: processDialogMessages.en.proceed(processDialogMessages.en.action.restore),
      }),
    );
    await waitFor(() => expect(message()).toBe("Claude Code: Restored. (Switched to official settings)"));
    expect(document.querySelector(".process-restart-notice")?.textContent).toBe(processDialogMessages.en.restart);
    // The notice belongs to the restore's line: the MCP flow's first step does not show it.
    fireEvent.click(document.querySelector('.tool-grid [data-tool="mcp"]')!);
    expect(document.querySelector(".process-restart-notice")).toBeNull();
  });
});
