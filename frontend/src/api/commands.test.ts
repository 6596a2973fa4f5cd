import { describe, expect, it } from "vitest";
import { installFakeShell } from "../test_support/fake_shell";
import * as commands from "./commands";

const process: commands.RunningProcess = {
  program: "claude",
  name: "Claude Code",
  pid: 7,
  startedAt: 1765800000,
  executable: "/usr/bin/claude",
  isApp: false,
};

const codexInput: commands.SetupInput = {
  tool: "codex",
  endpoint: "https://gw.test",
  apiKey: "sk-1",
  model: "gpt-5",
  requiresOpenaiAuth: true,
  modelIds: ["gpt-5"],
};

describe("command wrappers", () => {
  it.each([
    ["detect_tools", () => commands.detectTools(), {}],
    ["load_saved_key", () => commands.loadSavedKey(), {}],
    ["load_settings", () => commands.loadSettings(), {}],
    ["forget_saved_key", () => commands.forgetSavedKey(), {}],
    [
      "verify_endpoint",
      () => commands.verifyEndpoint("https://gw.test", "sk-1", "en"),
      { endpoint: "https://gw.test", apiKey: "sk-1", locale: "en" },
    ],
    ["apply_setup", () => commands.applySetup(codexInput, "ko"), { input: codexInput, locale: "ko" }],
    ["restore_setup", () => commands.restoreSetup("opencode", "en"), { tool: "opencode", locale: "en" }],
    [
      "inspect_mcp_connection",
      () => commands.inspectMcpConnection("claude", "lumetra.test"),
      { client: "claude", endpoint: "lumetra.test" },
    ],
    [
      "connect_mcp",
      () => commands.connectMcp({ client: "codex", endpoint: "https://lumetra.test/mcp", replaceExisting: true }, "en"),
      { input: { client: "codex", endpoint: "https://lumetra.test/mcp", replaceExisting: true }, locale: "en" },
    ],
    ["inspect_running_processes", () => commands.inspectRunningProcesses("claude"), { tool: "claude" }],
    [
      "stop_running_processes",
      () => commands.stopRunningProcesses("claude", [process], true),
      { tool: "claude", approved: [process], force: true },
    ],
  ] as const)("%s is called by name with its argument object and answers unchanged", async (name, call, args) => {
    const answer = { answered: name };
    const shell = installFakeShell({ [name]: () => answer });
    await expect(call()).resolves.toBe(answer);
    expect(shell.calls).toEqual([{ name, args }]);
  });

  it("passes a failure text through unchanged", async () => {
    installFakeShell({
      verify_endpoint: () => {
        throw "API 키가 올바르지 않습니다.";
      },
    });
    await expect(commands.verifyEndpoint("https://gw.test", "bad", "ko")).rejects.toBe("API 키가 올바르지 않습니다.");
  });

  it("fails like an unknown command outside the shell", async () => {
    await expect(commands.detectTools()).rejects.toBe("Command detect_tools not found");
  });
});
