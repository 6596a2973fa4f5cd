// Shared pieces of the wizard's component tests: the page with its wizard, a fake command layer
// whose answers the test releases one by one, and the tool lists the native side reports.
import { render, screen } from "@testing-library/react";
import { vi } from "vitest";
import type { DetectedTool, RunningProcess } from "../api/commands";
import { SetupApp } from "../app/setup_app";
import type { ToolId } from "../constants";
import { installFakeShell, type FakeShell, type Handler } from "./fake_shell";
import { SetupWizard } from "../wizard/setup_wizard";

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function tool(id: ToolId, cli: boolean, app = false, version: string | null = cli ? "1.0.0" : null): DetectedTool {
  return {
    id,
    installed: cli || app,
    version,
    path: cli ? `/usr/bin/${id}` : null,
    cliInstalled: cli,
    appInstalled: app,
    appPath: app ? `/Applications/${id}.app` : null,
  };
}

export const allInstalled = [tool("claude", true), tool("codex", true, true), tool("opencode", true)];

export function runningProcess(program: string, pid: number): RunningProcess {
  return { program, name: program, pid, startedAt: 1_700_000_000, executable: `/usr/bin/${program}`, isApp: false };
}

// Handlers for the start-up loads and the window commands; a test adds or replaces the others.
export function baseHandlers(overrides: Record<string, Handler> = {}): Record<string, Handler> {
  return {
    "plugin:window|set_title": () => null,
    "plugin:opener|open_url": () => null,
    detect_tools: () => allInstalled,
    load_saved_key: () => null,
    load_settings: () => ({}),
    inspect_running_processes: () => [],
    ...overrides,
  };
}

export function renderWizard(handlers: Record<string, Handler> = {}, language = "en-US"): FakeShell {
  window.localStorage.setItem("lumetra-tool.locale", language.startsWith("ko") ? "ko" : "en");
  // The update check is the foundation's; a refused fetch keeps it quiet.
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => {
      throw new TypeError("offline");
    }),
  );
  const shell = installFakeShell(baseHandlers(handlers));
  render(<SetupApp wizard={(page) => <SetupWizard page={page} />} />);
  return shell;
}

export function heading(): string {
  return screen.getByRole("heading", { level: 1 }).textContent ?? "";
}

const cardIds: Record<string, string> = { "Claude Code": "claude", Codex: "codex", OpenCode: "opencode", MCP: "mcp" };

// A card of step 0 by its tool's label ("MCP" for the MCP card).
export function toolCard(label: string): HTMLElement {
  const card = document.querySelector<HTMLElement>(`.tool-grid [data-tool="${cardIds[label]}"]`);
  if (!card) throw new Error(`no card for ${label}`);
  return card;
}

export function button(name: string | RegExp): HTMLButtonElement {
  return screen.getByRole("button", { name }) as HTMLButtonElement;
}

// Whether pressing the button can do anything: disabled, or marked disabled while it keeps the
// focus (a button at work).
export function unavailable(element: HTMLButtonElement): boolean {
  return element.disabled || element.getAttribute("aria-disabled") === "true";
}
