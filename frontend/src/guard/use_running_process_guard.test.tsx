import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import type { RunningProcess, StopResult } from "../api/commands";
import { processDialogMessages } from "../i18n";
import { installFakeShell } from "../test_support/fake_shell";
import { useRunningProcessGuard } from "./use_running_process_guard";

const p = processDialogMessages.en;

const codex: RunningProcess = {
  program: "codex",
  name: "Codex",
  pid: 4242,
  startedAt: 1765800000,
  executable: "/home/u/.local/bin/codex",
  isApp: false,
};

// A page that runs one guarded action per click and shows what came of it.
function GuardedPage({ body }: { body: () => Promise<void> }) {
  const guard = useRunningProcessGuard("en");
  const [outcome, setOutcome] = useState("idle");
  const start = () => {
    setOutcome("running");
    guard.run("codex", "apply", body).then(
      () => setOutcome("done"),
      (failure) => setOutcome(`failed: ${String(failure)}`),
    );
  };
  return (
    <div>
      {guard.dialog}
      {guard.notice && <p className="process-restart-notice">{guard.notice}</p>}
      <button type="button" onClick={start}>
        run
      </button>
      <output>{outcome}</output>
    </div>
  );
}

function dialog() {
  return document.querySelector("dialog") as HTMLDialogElement;
}

function clickInDialog(name: string) {
  fireEvent.click(within(dialog()).getByRole("button", { name, hidden: true }));
}

function outcome() {
  return screen.getByRole("status").textContent;
}

function deferred<T>() {
  let resolve: (value: T) => void = () => undefined;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

describe("useRunningProcessGuard", () => {
  it("shows only the busy text while nothing runs, closes at the end and sets no notice", async () => {
    const inspection = deferred<RunningProcess[]>();
    const shell = installFakeShell({ inspect_running_processes: () => inspection.promise });
    const applied = deferred<void>();
    render(<GuardedPage body={() => applied.promise} />);

    fireEvent.click(screen.getByRole("button", { name: "run" }));
    await waitFor(() => expect(dialog().open).toBe(true));
    expect(dialog().getAttribute("aria-busy")).toBe("true");
    expect(within(dialog()).getByText(p.busy)).toBeTruthy();

    await act(async () => inspection.resolve([]));
    expect(dialog().open).toBe(true);
    expect(dialog().getAttribute("aria-busy")).toBe("true");
    await act(async () => applied.resolve());

    await waitFor(() => expect(outcome()).toBe("done"));
    expect(dialog().open).toBe(false);
    expect(document.querySelector(".process-restart-notice")).toBeNull();
    expect(shell.callsOf("inspect_running_processes")).toEqual([{ tool: "codex" }]);
  });

  it("stops the shown programs with the records unchanged, then runs the action", async () => {
    const shell = installFakeShell({
      inspect_running_processes: () => [codex],
      stop_running_processes: (): StopResult => ({ remaining: [], errors: [], changed: false }),
    });
    let ran = 0;
    render(<GuardedPage body={async () => void (ran += 1)} />);
    fireEvent.click(screen.getByRole("button", { name: "run" }));
    await waitFor(() => within(dialog()).getByText(p.count("Codex", 1)));
    clickInDialog(p.stop("apply"));
    await waitFor(() => expect(outcome()).toBe("done"));
    expect(shell.callsOf("stop_running_processes")).toEqual([{ tool: "codex", approved: [codex], force: false }]);
    expect(ran).toBe(1);
    expect(document.querySelector(".process-restart-notice")).toBeNull();
  });

  it("sets the restart notice after going on with programs running, and keeps it on a cancelled run", async () => {
    installFakeShell({ inspect_running_processes: () => [codex] });
    render(<GuardedPage body={async () => undefined} />);

    fireEvent.click(screen.getByRole("button", { name: "run" }));
    await waitFor(() => within(dialog()).getByText(p.count("Codex", 1)));
    clickInDialog(p.proceed("apply"));
    await waitFor(() => expect(outcome()).toBe("done"));
    expect(screen.getByText(p.restart)).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "run" }));
    await waitFor(() => within(dialog()).getByText(p.count("Codex", 1)));
    clickInDialog(p.cancel);
    await waitFor(() => expect(outcome()).toBe("done"));
    expect(dialog().open).toBe(false);
    expect(screen.getByText(p.restart)).toBeTruthy();
  });

  it("clears the notice when the next action starts and passes its failure on", async () => {
    installFakeShell({ inspect_running_processes: () => [codex] });
    let fail = false;
    render(
      <GuardedPage
        body={async () => {
          if (fail) throw "Could not apply the settings.";
        }}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "run" }));
    await waitFor(() => within(dialog()).getByText(p.count("Codex", 1)));
    clickInDialog(p.proceed("apply"));
    await waitFor(() => screen.getByText(p.restart));

    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "run" }));
    await waitFor(() => within(dialog()).getByText(p.count("Codex", 1)));
    clickInDialog(p.proceed("apply"));
    await waitFor(() => expect(outcome()).toBe("failed: Could not apply the settings."));
    expect(screen.queryByText(p.restart)).toBeNull();
    expect(dialog().open).toBe(false);
  });

  it("ignores a second run while one is in flight", async () => {
    const shell = installFakeShell({ inspect_running_processes: () => [codex] });
    let ran = 0;
    render(<GuardedPage body={async () => void (ran += 1)} />);
    fireEvent.click(screen.getByRole("button", { name: "run" }));
    await waitFor(() => within(dialog()).getByText(p.count("Codex", 1)));
    fireEvent.click(screen.getByRole("button", { name: "run", hidden: true }));
    await act(async () => undefined);
    expect(shell.callsOf("inspect_running_processes")).toHaveLength(1);

    clickInDialog(p.stop("apply"));
    // The stop fails (no handler): the question comes back without processes.
    await waitFor(() => within(dialog()).getByText(`${p.error} Command stop_running_processes not found`));
    clickInDialog(p.cancel);
    await waitFor(() => expect(dialog().open).toBe(false));
    expect(ran).toBe(0);
  });

  it("takes only the first answer to a question", async () => {
    const shell = installFakeShell({ inspect_running_processes: () => [codex] });
    render(<GuardedPage body={async () => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: "run" }));
    await waitFor(() => within(dialog()).getByText(p.count("Codex", 1)));
    const cancel = within(dialog()).getByRole("button", { name: p.cancel, hidden: true });
    const proceed = within(dialog()).getByRole("button", { name: p.proceed("apply"), hidden: true });
    fireEvent.click(cancel);
    fireEvent.click(proceed);
    await waitFor(() => expect(outcome()).toBe("done"));
    expect(screen.queryByText(p.restart)).toBeNull();
    expect(shell.calls.map((call) => call.name)).toEqual(["inspect_running_processes"]);
  });

  it("answers a waiting question with cancel when the page goes away", async () => {
    installFakeShell({ inspect_running_processes: () => [codex] });
    let ran = false;
    let settled = "";
    function Page() {
      const guard = useRunningProcessGuard("en");
      return (
        <div>
          {guard.dialog}
          <button
            type="button"
            onClick={() => guard.run("codex", "apply", async () => void (ran = true)).then(() => (settled = "resolved"))}
          >
            run
          </button>
        </div>
      );
    }
    const view = render(<Page />);
    fireEvent.click(screen.getByRole("button", { name: "run" }));
    await waitFor(() => within(dialog()).getByText(p.count("Codex", 1)));
    view.unmount();
    await waitFor(() => expect(settled).toBe("resolved"));
    expect(ran).toBe(false);
  });
});
