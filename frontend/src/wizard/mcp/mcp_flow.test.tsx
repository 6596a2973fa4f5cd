import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { McpConnectionStatus, McpConnectResult } from "../../api/commands";
import type { McpClientId } from "../../constants";
import { localeMessages, processDialogMessages } from "../../i18n";
import {
  button,
  deferred,
  heading,
  renderWizard,
  runningProcess,
  tool,
  toolCard,
  unavailable,
} from "../../test_support/wizard_kit";

const en = localeMessages.en;
const ko = localeMessages.ko;

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function clientCard(id: McpClientId): HTMLElement {
  const card = document.querySelector<HTMLElement>(`.mcp-client-grid [data-client="${id}"]`);
  if (!card) throw new Error(`no card for ${id}`);
  return card;
}

function status(client: McpClientId, overrides: Partial<McpConnectionStatus> = {}): McpConnectionStatus {
  return {
    client,
    normalizedUrl: "https://gw.test/mcp",
    installed: true,
    existingUrl: null,
    state: "absent",
    scope: client === "claude" ? "user" : "global",
    ...overrides,
  };
}

function connected(client: McpClientId, overrides: Partial<McpConnectResult> = {}): McpConnectResult {
  return {
    client,
    url: "https://gw.test/mcp",
    scope: client === "claude" ? "user" : "global",
    status: "added",
    notes: [],
    ...overrides,
  };
}

async function toClientStep(t = en) {
  await waitFor(() => expect(unavailable(button(t.next))).toBe(false));
  fireEvent.click(toolCard("MCP"));
  expect(toolCard("MCP").getAttribute("aria-checked")).toBe("true");
  expect(toolCard("Claude Code").getAttribute("aria-checked")).toBe("false");
  // The MCP flow has no restore button on its first step.
  expect(screen.queryByRole("button", { name: t.restoreButton })).toBeNull();
  fireEvent.click(button(t.next));
  expect(heading()).toBe(t.mcp.titles[1][0]);
}

function typeDomain(text: string) {
  fireEvent.change(screen.getByLabelText(en.mcp.domainLabel), { target: { value: text } });
}

function rows(selector: string): string[][] {
  return [...document.querySelectorAll(selector)].map((row) => [...row.children].map((cell) => cell.textContent ?? ""));
}

describe("MCP client choice", () => {
  it("makes the clients one Tab stop; the arrows move and choose, passing over a client without its program", async () => {
    renderWizard();
    await toClientStep();
    expect([clientCard("claude").tabIndex, clientCard("codex").tabIndex]).toEqual([0, -1]);
    clientCard("claude").focus();
    fireEvent.keyDown(clientCard("claude"), { key: "ArrowDown" });
    expect(clientCard("codex").getAttribute("aria-checked")).toBe("true");
    expect(document.activeElement).toBe(clientCard("codex"));
    expect([clientCard("claude").tabIndex, clientCard("codex").tabIndex]).toEqual([-1, 0]);
    fireEvent.keyDown(clientCard("codex"), { key: "ArrowRight" });
    expect(clientCard("claude").getAttribute("aria-checked")).toBe("true");
    expect(document.activeElement).toBe(clientCard("claude"));
  });

  it("keeps the only client with a program chosen under the arrows", async () => {
    renderWizard({ detect_tools: () => [tool("claude", false), tool("codex", true), tool("opencode", true)] });
    await toClientStep();
    await waitFor(() => expect(clientCard("codex").getAttribute("aria-checked")).toBe("true"));
    expect([clientCard("claude").tabIndex, clientCard("codex").tabIndex]).toEqual([-1, 0]);
    fireEvent.keyDown(clientCard("codex"), { key: "ArrowLeft" });
    expect(clientCard("codex").getAttribute("aria-checked")).toBe("true");
    expect(clientCard("claude").getAttribute("aria-checked")).toBe("false");
  });

  it("disables both clients and Next when neither command-line program exists, keeping the saved client", async () => {
    renderWizard({
      detect_tools: () => [tool("claude", false), tool("codex", false, true), tool("opencode", true)],
      load_settings: () => ({ mcpTool: "codex", mcpEndpoint: "gw.test" }),
    });
    await toClientStep();
    for (const id of ["claude", "codex"] as const) {
      expect(clientCard(id).getAttribute("aria-disabled")).toBe("true");
      expect(clientCard(id).tabIndex).toBe(-1);
      expect(clientCard(id).classList.contains("disabled")).toBe(true);
    }
    expect(within(clientCard("codex")).getByText(en.cliRequiredForMcp)).toBeTruthy();
    expect(within(clientCard("claude")).getByText(en.notInstalled)).toBeTruthy();
    expect(clientCard("codex").getAttribute("aria-checked")).toBe("true");
    fireEvent.click(clientCard("claude"));
    expect(clientCard("codex").getAttribute("aria-checked")).toBe("true");
    expect((screen.getByLabelText(en.mcp.domainLabel) as HTMLInputElement).value).toBe("gw.test");
    expect(unavailable(button(en.next))).toBe(true);
  });

  it("moves to Codex once the tools are known when only its program is installed, over a saved Claude Code", async () => {
    const detection = deferred<unknown>();
    const shell = renderWizard({
      detect_tools: () => detection.promise,
      load_settings: () => ({ mcpTool: "claude" }),
    });
    fireEvent.click(toolCard("MCP"));
    // The search starts once the first frame is drawn.
    await waitFor(() => expect(shell.callsOf("detect_tools")).toHaveLength(1));
    await act(async () => detection.resolve([tool("claude", false), tool("codex", true), tool("opencode", false)]));
    fireEvent.click(button(en.next));
    expect(clientCard("codex").getAttribute("aria-checked")).toBe("true");
    expect(within(clientCard("codex")).getByText(en.installed("1.0.0"))).toBeTruthy();
    expect(within(clientCard("codex")).getByText(en.mcp.codexScope)).toBeTruthy();
  });

  it("shows the checking badge without the pulsing dot while detection runs", async () => {
    renderWizard({ detect_tools: () => new Promise(() => undefined) });
    fireEvent.click(toolCard("MCP"));
    // Next waits for the tools; the stepper cannot go forward either.
    expect(unavailable(button(en.next))).toBe(true);
    expect(document.querySelectorAll(".tool-grid .badge-dot")).toHaveLength(3);
  });

  it("sends the trimmed domain as typed and shows the address the native side made of it", async () => {
    const shell = renderWizard({
      inspect_mcp_connection: () => status("claude", { normalizedUrl: "https://gw.test/mcp" }),
    });
    await toClientStep();
    typeDomain("  gw.test/mcp  ");
    fireEvent.click(button(en.next));
    await screen.findByText(en.mcp.titles[2][0]);
    expect(shell.callsOf("inspect_mcp_connection")).toEqual([{ client: "claude", endpoint: "gw.test/mcp" }]);
    expect(rows(".summary-row")).toEqual([
      ["Client", "Claude Code"],
      ["MCP URL", "https://gw.test/mcp"],
      ["Scope", en.mcp.claudeScope],
    ]);
    expect(document.querySelector(".info-box")?.textContent).toBe(en.mcp.claudeInfo);
    expect(document.querySelector(".mcp-warning")).toBeNull();
  });
});

describe("MCP inspection", () => {
  it.each([
    ["a code after a prefix", "inspect: MCP_INVALID_URL", en.mcp.errors.MCP_INVALID_URL],
    ["a plain failure text", "disk on fire", "disk on fire"],
    ["an empty failure", "", en.mcp.genericError],
  ])("stays on step 1 with %s", async (_, failure, shown) => {
    renderWizard({
      inspect_mcp_connection: () => {
        throw failure;
      },
    });
    await toClientStep();
    typeDomain("gw.test");
    fireEvent.click(button(en.next));
    expect((await screen.findByText(shown)).className).toBe("error");
    expect(heading()).toBe(en.mcp.titles[1][0]);
    // An edit of the domain clears the error.
    typeDomain("gw2.test");
    expect(screen.queryByText(shown)).toBeNull();
  });

  it("names the client when its program is missing, and clears the error on a client change", async () => {
    renderWizard({ inspect_mcp_connection: () => status("claude", { installed: false }) });
    await toClientStep();
    typeDomain("gw.test");
    fireEvent.click(button(en.next));
    const error = await screen.findByText(`Claude Code: ${en.cliRequiredForMcp}`);
    expect(error.className).toBe("error");
    fireEvent.keyDown(clientCard("codex"), { key: "Enter" });
    expect(clientCard("codex").getAttribute("aria-checked")).toBe("true");
    expect(screen.queryByText(`Claude Code: ${en.cliRequiredForMcp}`)).toBeNull();
  });

  it("shows the checking text and locks Previous while the inspection runs", async () => {
    const inspection = deferred<McpConnectionStatus>();
    renderWizard({ inspect_mcp_connection: () => inspection.promise });
    await toClientStep();
    typeDomain("gw.test");
    fireEvent.click(button(en.next));
    expect(unavailable(button(en.mcp.checking))).toBe(true);
    expect(unavailable(button(en.previous))).toBe(true);
    await act(async () => inspection.resolve(status("claude")));
    expect(heading()).toBe(en.mcp.titles[2][0]);
    // Previous keeps the inspection: Next goes through a new one.
    fireEvent.click(button(en.previous));
    expect(heading()).toBe(en.mcp.titles[1][0]);
  });

  it("disables Connect for an entry it cannot read", async () => {
    renderWizard({ inspect_mcp_connection: () => status("codex", { state: "unsupported" }) });
    await toClientStep();
    fireEvent.click(clientCard("codex"));
    typeDomain("gw.test");
    fireEvent.click(button(en.next));
    expect((await screen.findByText(en.mcp.existingUnsupported)).className).toBe("error");
    expect(unavailable(button(en.mcp.connectButton))).toBe(true);
    expect(document.querySelector(".info-box")?.textContent).toBe(en.mcp.oauthInfo);
  });
});

describe("MCP connection", () => {
  async function toSummary(handlers: Parameters<typeof renderWizard>[0], client: McpClientId = "claude") {
    const shell = renderWizard(handlers);
    await toClientStep();
    fireEvent.click(clientCard(client));
    typeDomain("gw.test");
    fireEvent.click(button(en.next));
    await screen.findByText(en.mcp.titles[2][0]);
    return shell;
  }

  it("asks before replacing another address and sends the normalized address with replaceExisting", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    const shell = await toSummary({
      inspect_mcp_connection: () =>
        status("claude", { state: "different", existingUrl: "https://old.test/mcp", normalizedUrl: "https://gw.test/mcp" }),
      connect_mcp: () => connected("claude", { status: "replaced", notes: ["Restart Claude Code."] }),
    });
    const warning = document.querySelector(".mcp-warning");
    expect(warning?.getAttribute("role")).toBe("status");
    expect(warning?.textContent).toBe(`${en.mcp.existingConnection} https://old.test/mcp`);

    fireEvent.click(button(en.mcp.connectButton));
    expect(confirm).toHaveBeenLastCalledWith(en.mcp.replaceConfirm("https://old.test/mcp", "https://gw.test/mcp"));
    await act(async () => undefined);
    expect(shell.callsOf("inspect_running_processes")).toHaveLength(0);
    expect(heading()).toBe(en.mcp.titles[2][0]);

    fireEvent.click(button(en.mcp.connectButton));
    await screen.findByText(en.mcp.titles[3][0]);
    expect(shell.callsOf("inspect_running_processes")).toEqual([{ tool: "claude" }]);
    expect(shell.callsOf("connect_mcp")).toEqual([
      { input: { client: "claude", endpoint: "https://gw.test/mcp", replaceExisting: true }, locale: "en" },
    ]);
    expect(rows(".result-body")).toEqual([
      ["MCP connection", "https://gw.test/mcp", en.mcp.statusReplaced],
      ["Scope", en.mcp.claudeScope],
      ["Information", "Restart Claude Code."],
    ]);
  });

  it("replaces without a confirm box when the other address is unknown", async () => {
    const confirm = vi.spyOn(window, "confirm");
    const shell = await toSummary({
      inspect_mcp_connection: () => status("claude", { state: "different", existingUrl: null }),
      connect_mcp: () => connected("claude", { status: "replaced" }),
    });
    expect(document.querySelector(".mcp-warning")).toBeNull();
    fireEvent.click(button(en.mcp.connectButton));
    await screen.findByText(en.mcp.titles[3][0]);
    expect(confirm).not.toHaveBeenCalled();
    expect(shell.callsOf("connect_mcp")[0].input).toEqual({
      client: "claude",
      endpoint: "https://gw.test/mcp",
      replaceExisting: true,
    });
  });

  it("reports an existing connection with the same address, and configure-another keeps client and domain", async () => {
    const shell = await toSummary(
      {
        inspect_mcp_connection: () => status("codex", { state: "same", existingUrl: "https://gw.test/mcp" }),
        connect_mcp: () => connected("codex", { status: "alreadyConfigured" }),
      },
      "codex",
    );
    expect(document.querySelector(".mcp-warning")).toBeNull();
    fireEvent.click(button(en.mcp.connectButton));
    await screen.findByText(en.mcp.titles[3][0]);
    expect(shell.callsOf("connect_mcp")[0].input).toMatchObject({ client: "codex", replaceExisting: false });
    expect(rows(".result-body")).toEqual([
      ["MCP connection", "https://gw.test/mcp", en.mcp.statusExisting],
      ["Scope", en.mcp.codexScope],
    ]);
    fireEvent.click(button(en.configureAnother));
    expect(heading()).toBe(en.mcp.titles[0][0]);
    expect(toolCard("MCP").getAttribute("aria-checked")).toBe("true");
    fireEvent.click(button(en.next));
    expect(clientCard("codex").getAttribute("aria-checked")).toBe("true");
    expect((screen.getByLabelText(en.mcp.domainLabel) as HTMLInputElement).value).toBe("gw.test");
    expect(document.querySelector(".error")).toBeNull();
  });

  it.each([
    ["a mapped code", "MCP_CONFIG_PARSE_FAILED: ~/.claude.json", en.mcp.errors.MCP_CONFIG_PARSE_FAILED],
    ["the command's own message", "Claude Code MCP registration failed: exit 1", "Claude Code MCP registration failed: exit 1"],
    ["an empty failure", "", en.mcp.genericError],
  ])("stays on step 2 with %s when the connection fails", async (_, failure, shown) => {
    await toSummary({
      inspect_mcp_connection: () => status("claude"),
      connect_mcp: () => {
        throw failure;
      },
    });
    fireEvent.click(button(en.mcp.connectButton));
    expect((await screen.findByText(shown)).className).toBe("error");
    expect(unavailable(button(en.mcp.connectButton))).toBe(false);
    expect(heading()).toBe(en.mcp.titles[2][0]);
  });

  it("stays on step 2 when the connection is cancelled in the process dialog", async () => {
    const shell = await toSummary({
      inspect_mcp_connection: () => status("claude"),
      inspect_running_processes: () => [runningProcess("claude", 9)],
      connect_mcp: () => connected("claude"),
    });
    fireEvent.click(button(en.mcp.connectButton));
    const dialog = await screen.findByRole("dialog", { name: processDialogMessages.en.title });
    expect(unavailable(button(en.mcp.connecting))).toBe(true);
    fireEvent.click(within(dialog).getByRole("button", { name: processDialogMessages.en.cancel }));
    await waitFor(() => expect(unavailable(button(en.mcp.connectButton))).toBe(false));
    expect(shell.callsOf("connect_mcp")).toHaveLength(0);
    expect(document.querySelector(".error")).toBeNull();
  });

  it("runs in Korean with Korean texts and locale", async () => {
    const shell = renderWizard(
      { inspect_mcp_connection: () => status("claude"), connect_mcp: () => connected("claude") },
      "ko-KR",
    );
    await toClientStep(ko);
    fireEvent.change(screen.getByLabelText(ko.mcp.domainLabel), { target: { value: "gw.test" } });
    fireEvent.click(button(ko.next));
    await screen.findByText(ko.mcp.titles[2][0]);
    fireEvent.click(button(ko.mcp.connectButton));
    await screen.findByText(ko.mcp.statusAdded);
    expect(shell.callsOf("connect_mcp")[0].locale).toBe("ko");
  });
});
