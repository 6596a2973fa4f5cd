import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { SetupResult, VerifyResult } from "../../api/commands";
import { localeMessages, processDialogMessages } from "../../i18n";
import {
  button,
  deferred,
  heading,
  renderWizard,
  runningProcess,
  tool,
  toolCard,
  type Deferred,
  unavailable,
} from "../../test_support/wizard_kit";

const en = localeMessages.en;
const justApply = processDialogMessages.en.proceed(processDialogMessages.en.action.apply);

afterEach(() => {
  vi.unstubAllGlobals();
});

const okAnswer = (models: string[]): VerifyResult => ({ ok: true, status: 200, detail: "Connected", models });
const emptyResult: SetupResult = { env: null, config: null, catalog: null, claudeModelCount: null, notes: [] };

function fill(label: string, text: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value: text } });
}

async function toConnectionStep() {
  await waitFor(() => expect(unavailable(button(en.next))).toBe(false));
  fireEvent.click(button(en.next));
  expect(heading()).toBe(en.titles[1][0]);
}

// From the tool choice to a verification sent with these details.
async function verifyOnConnectionStep(endpoint: string, apiKey: string) {
  await toConnectionStep();
  fill(en.endpointLabel, endpoint);
  fill(en.apiKeyLabel, apiKey);
  fireEvent.click(button(en.verifyButton));
}

function modelField(): HTMLInputElement | HTMLSelectElement {
  return screen.getByLabelText(en.modelLabel) as HTMLInputElement | HTMLSelectElement;
}

// A verify_endpoint whose answers the test hands out in its own order.
function queuedVerifications() {
  const pending: Array<Deferred<VerifyResult>> = [];
  return {
    pending,
    handler: () => {
      const next = deferred<VerifyResult>();
      pending.push(next);
      return next.promise;
    },
  };
}

describe("start-up loads", () => {
  it("fills the fields from the saved settings and key, filling the tool's model from the last one", async () => {
    const shell = renderWizard({
      load_saved_key: () => "sk-saved-1234",
      load_settings: () => ({
        tool: "codex",
        endpoint: "https://gw.test",
        model: "gpt-5",
        models: { claude: "claude-sonnet-4" },
        requiresOpenaiAuth: false,
        mcpTool: "codex",
        mcpEndpoint: "mcp.gw.test",
      }),
    });
    await waitFor(() => expect(toolCard("Codex").getAttribute("aria-checked")).toBe("true"));
    expect(toolCard("Claude Code").getAttribute("aria-checked")).toBe("false");
    await toConnectionStep();
    expect((screen.getByLabelText(en.endpointLabel) as HTMLInputElement).value).toBe("https://gw.test");
    expect((screen.getByLabelText(en.apiKeyLabel) as HTMLInputElement).value).toBe("sk-saved-1234");
    expect(modelField().value).toBe("gpt-5");
    expect((screen.getByRole("checkbox") as HTMLInputElement).checked).toBe(false);
    expect(shell.callsOf("detect_tools")).not.toHaveLength(0);
  });

  it("keeps Claude Code for an unknown saved tool, and still loads the other fields", async () => {
    renderWizard({ load_settings: () => ({ tool: "cursor", endpoint: "https://gw.test", model: "m1" }) });
    await toConnectionStep();
    expect((screen.getByLabelText(en.endpointLabel) as HTMLInputElement).value).toBe("https://gw.test");
    expect(modelField().value).toBe("");
    fireEvent.click(button(en.previous));
    expect(toolCard("Claude Code").getAttribute("aria-checked")).toBe("true");
  });

  it("shows every tool as not installed after a failed detection, with Next enabled", async () => {
    const shell = renderWizard({
      detect_tools: () => {
        throw "boom";
      },
    });
    await waitFor(() => expect(screen.getAllByText(en.notInstalled)).toHaveLength(3));
    expect(unavailable(button(en.next))).toBe(false);
    const links = screen.getAllByRole("button", { name: en.openInstallPage });
    fireEvent.click(links[1]);
    await waitFor(() =>
      expect(shell.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://developers.openai.com/codex/cli" }]),
    );
    // The link does not choose the card it sits on.
    expect(toolCard("Codex").getAttribute("aria-checked")).toBe("false");
  });

  it("shows the checking badge and keeps Next disabled while detection runs", async () => {
    const detection = deferred<unknown>();
    const shell = renderWizard({ detect_tools: () => detection.promise });
    expect(screen.getAllByText(en.checking)).toHaveLength(3);
    expect(unavailable(button(en.next))).toBe(true);
    // The search starts once the first frame is drawn.
    await waitFor(() => expect(shell.callsOf("detect_tools")).toHaveLength(1));
    await act(async () => detection.resolve([tool("claude", false, false), tool("codex", true), tool("opencode", false)]));
    expect(within(toolCard("Codex")).getByText("CLI · 1.0.0")).toBeTruthy();
    expect(within(toolCard("OpenCode")).getByText(en.notInstalled)).toBeTruthy();
  });

  it("chooses cards with Enter and Space, and the stepper only goes back", async () => {
    renderWizard();
    await waitFor(() => expect(unavailable(button(en.next))).toBe(false));
    fireEvent.keyDown(toolCard("OpenCode"), { key: "Enter" });
    expect(toolCard("OpenCode").getAttribute("aria-checked")).toBe("true");
    fireEvent.keyDown(toolCard("Codex"), { key: " " });
    expect(toolCard("Codex").getAttribute("aria-checked")).toBe("true");
    fireEvent.click(button(en.next));
    const steps = within(screen.getByRole("list", { name: en.stepperLabel })).getAllByRole("button") as HTMLButtonElement[];
    expect(steps.map((step) => step.disabled)).toEqual([false, false, true, true]);
    expect(steps[0].classList.contains("done")).toBe(true);
    expect(steps[1].getAttribute("aria-current")).toBe("step");
    fireEvent.click(steps[0]);
    expect(heading()).toBe(en.titles[0][0]);
  });

  it("makes the cards one Tab stop on the chosen card; the arrows move, choose and go round", async () => {
    renderWizard();
    await waitFor(() => expect(unavailable(button(en.next))).toBe(false));
    const labels = ["Claude Code", "Codex", "OpenCode", "MCP"];
    const tabStops = () => labels.map((label) => toolCard(label).tabIndex);
    expect(tabStops()).toEqual([0, -1, -1, -1]);
    toolCard("Claude Code").focus();
    fireEvent.keyDown(toolCard("Claude Code"), { key: "ArrowRight" });
    expect(toolCard("Codex").getAttribute("aria-checked")).toBe("true");
    expect(document.activeElement).toBe(toolCard("Codex"));
    expect(tabStops()).toEqual([-1, 0, -1, -1]);
    fireEvent.keyDown(toolCard("Codex"), { key: "ArrowUp" });
    fireEvent.keyDown(toolCard("Claude Code"), { key: "ArrowLeft" });
    expect(toolCard("MCP").getAttribute("aria-checked")).toBe("true");
    expect(document.activeElement).toBe(toolCard("MCP"));
    expect(heading()).toBe(en.mcp.titles[0][0]);
    expect(tabStops()).toEqual([-1, -1, -1, 0]);
    fireEvent.keyDown(toolCard("MCP"), { key: "ArrowDown" });
    expect(toolCard("Claude Code").getAttribute("aria-checked")).toBe("true");
    expect(tabStops()).toEqual([0, -1, -1, -1]);
  });

  it("leaves the keys of the install link inside a card to the link", async () => {
    renderWizard({ detect_tools: () => [tool("claude", true), tool("codex", false), tool("opencode", true)] });
    await waitFor(() => expect(unavailable(button(en.next))).toBe(false));
    const link = within(toolCard("Codex")).getByRole("button", { name: en.openInstallPage });
    fireEvent.keyDown(link, { key: "ArrowRight" });
    expect(toolCard("Claude Code").getAttribute("aria-checked")).toBe("true");
  });
});

describe("verification", () => {
  it("shows only the later of two quick verifications, even when the earlier one answers last", async () => {
    const verify = queuedVerifications();
    renderWizard({ verify_endpoint: verify.handler });
    await verifyOnConnectionStep("https://gw.test", "sk-abcdef");
    // An edit and a second run while the first is still out.
    fill(en.apiKeyLabel, "sk-abcdefg");
    fireEvent.click(button(en.verifyButton));
    expect(verify.pending).toHaveLength(2);

    await act(async () => verify.pending[1].resolve(okAnswer(["new-a", "claude-sonnet-4"])));
    expect(screen.getByText("✓ Connected")).toBeTruthy();
    await act(async () => verify.pending[0].resolve(okAnswer(["old-model"])));
    expect([...(modelField() as HTMLSelectElement).options].map((o) => o.value)).toEqual(["new-a", "claude-sonnet-4"]);
    expect(modelField().value).toBe("claude-sonnet-4");
  });

  it("keeps the later run busy when the earlier one ends first", async () => {
    const verify = queuedVerifications();
    renderWizard({ verify_endpoint: verify.handler });
    await verifyOnConnectionStep("https://gw.test", "sk-1");
    fill(en.endpointLabel, "https://gw2.test");
    fireEvent.click(button(en.verifyButton));
    await act(async () => verify.pending[0].reject("old failure"));
    expect(unavailable(button(en.verifying))).toBe(true);
    expect(screen.queryByText("old failure")).toBeNull();
    await act(async () => verify.pending[1].resolve({ ok: false, status: 401, detail: "Key rejected", models: [] }));
    expect(screen.getByText("Key rejected").className).toBe("verify-fail");
    expect(unavailable(button(en.verifyButton))).toBe(false);
  });

  it("enables Verify again at once after an edit during a verification and drops the pending answer", async () => {
    const verify = queuedVerifications();
    renderWizard({ verify_endpoint: verify.handler });
    await verifyOnConnectionStep("https://gw.test", "sk-1");
    expect(unavailable(button(en.verifying))).toBe(true);
    fill(en.endpointLabel, "https://gw.test/v1");
    expect(unavailable(button(en.verifyButton))).toBe(false);
    expect(screen.getByText(en.verifyHint)).toBeTruthy();
    await act(async () => verify.pending[0].resolve(okAnswer(["m1"])));
    expect(screen.queryByText("✓ Connected")).toBeNull();
    expect(modelField().tagName).toBe("INPUT");
  });

  it("sends the trimmed endpoint and key with the page language", async () => {
    const verify = queuedVerifications();
    const shell = renderWizard({ verify_endpoint: verify.handler });
    await verifyOnConnectionStep("  https://gw.test  ", "  sk-1  ");
    expect(shell.callsOf("verify_endpoint")).toEqual([{ endpoint: "https://gw.test", apiKey: "sk-1", locale: "en" }]);
  });

  it("blocks Next after a failed verification until an edit clears it; an empty failure gets a sentence", async () => {
    renderWizard({
      verify_endpoint: () => {
        throw "";
      },
    });
    await toConnectionStep();
    fill(en.endpointLabel, "https://gw.test");
    fill(en.apiKeyLabel, "sk-1");
    fill(en.modelLabel, "typed-model");
    expect(unavailable(button(en.next))).toBe(false);
    fireEvent.click(button(en.verifyButton));
    await screen.findByText(en.verifyFailed);
    expect(unavailable(button(en.next))).toBe(true);
    fill(en.modelLabel, "other-model");
    expect(unavailable(button(en.next))).toBe(true);
    fill(en.apiKeyLabel, "sk-2");
    expect(unavailable(button(en.next))).toBe(false);
  });

  it("shows the success of an ok answer without models and keeps the free model field; Codex sends empty modelIds", async () => {
    const shell = renderWizard({
      verify_endpoint: () => okAnswer([]),
      apply_setup: () => emptyResult,
    });
    await waitFor(() => expect(unavailable(button(en.next))).toBe(false));
    fireEvent.click(toolCard("Codex"));
    fireEvent.click(button(en.next));
    fill(en.endpointLabel, "https://gw.test");
    fill(en.apiKeyLabel, "sk-1");
    fireEvent.click(button(en.verifyButton));
    await screen.findByText("✓ Connected");
    expect(modelField().tagName).toBe("INPUT");
    fill(en.modelLabel, " my-model ");
    fireEvent.click(button(en.next));
    fireEvent.click(button(en.applyButton));
    await screen.findByText(en.titles[3][0]);
    expect(shell.callsOf("apply_setup")).toEqual([
      {
        input: {
          tool: "codex",
          endpoint: "https://gw.test",
          apiKey: "sk-1",
          model: "my-model",
          requiresOpenaiAuth: true,
          modelIds: [],
        },
        locale: "en",
      },
    ]);
  });

  it("picks the model again for a tool chosen after the verification, keeping the list", async () => {
    renderWizard({
      load_settings: () => ({ models: { opencode: "llama-3" } }),
      verify_endpoint: () => okAnswer(["llama-3", "opus", "Claude-SONNET-4", "openai/gpt-5"]),
    });
    await verifyOnConnectionStep("https://gw.test", "sk-1");
    await screen.findByText("✓ Connected");
    expect(modelField().value).toBe("Claude-SONNET-4");

    for (const [card, expected] of [
      ["Codex", "openai/gpt-5"],
      ["OpenCode", "llama-3"],
      ["Claude Code", "Claude-SONNET-4"],
    ] as const) {
      fireEvent.click(button(en.previous));
      fireEvent.click(toolCard(card));
      fireEvent.click(button(en.next));
      expect(modelField().value).toBe(expected);
      expect(screen.getByText("✓ Connected")).toBeTruthy();
    }
    // The current model wins over the preferred one when the same tool is clicked again.
    fireEvent.change(modelField(), { target: { value: "opus" } });
    fireEvent.click(button(en.previous));
    fireEvent.click(toolCard("Claude Code"));
    fireEvent.click(button(en.next));
    expect(modelField().value).toBe("opus");
  });

  it("replaces the typed model with the saved one when the selected tool is clicked again without a list", async () => {
    renderWizard({ load_settings: () => ({ tool: "codex", model: "gpt-5", models: { codex: "gpt-5" } }) });
    await toConnectionStep();
    fill(en.modelLabel, "typed");
    fireEvent.click(button(en.previous));
    fireEvent.click(toolCard("Codex"));
    fireEvent.click(button(en.next));
    expect(modelField().value).toBe("gpt-5");
    // Without a saved model for the tool the typed text stays.
    fireEvent.click(button(en.previous));
    fireEvent.click(toolCard("OpenCode"));
    fireEvent.click(button(en.next));
    fill(en.modelLabel, "typed-too");
    fireEvent.click(button(en.previous));
    fireEvent.click(toolCard("OpenCode"));
    fireEvent.click(button(en.next));
    expect(modelField().value).toBe("typed-too");
  });

  it("toggles the key between hidden and shown", async () => {
    renderWizard();
    await toConnectionStep();
    const input = screen.getByLabelText(en.apiKeyLabel) as HTMLInputElement;
    expect(input.type).toBe("password");
    fireEvent.click(button(en.apiKeyToggle(false)));
    expect(input.type).toBe("text");
    expect(button(en.apiKeyToggle(true)).getAttribute("aria-pressed")).toBe("true");
  });
});

describe("summary and apply", () => {
  async function toSummary(key: string, handlers: Parameters<typeof renderWizard>[0] = {}, card = "Claude Code") {
    const shell = renderWizard(handlers);
    await waitFor(() => expect(unavailable(button(en.next))).toBe(false));
    fireEvent.click(toolCard(card));
    fireEvent.click(button(en.next));
    fill(en.endpointLabel, " https://gw.test ");
    fill(en.apiKeyLabel, key);
    fill(en.modelLabel, " model-a ");
    fireEvent.click(button(en.next));
    expect(heading()).toBe(en.titles[2][0]);
    return shell;
  }

  function summary(): string[][] {
    return [...document.querySelectorAll(".summary-row")].map((row) => [...row.children].map((cell) => cell.textContent ?? ""));
  }

  it("shows the last four characters of the key, or all of a short one, and Codex's login choice", async () => {
    await toSummary(" sk-1234567890 ", {}, "Codex");
    expect(summary()).toEqual([
      ["Tool", "Codex"],
      ["Endpoint", "https://gw.test"],
      ["Model", "model-a"],
      ["API key", "••••••7890"],
      ["ChatGPT account login", "Enabled"],
    ]);
    fireEvent.click(button(en.previous));
    fill(en.apiKeyLabel, "abc");
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(button(en.next));
    expect(summary()[3]).toEqual(["API key", "••••••abc"]);
    expect(summary()[4]).toEqual(["ChatGPT account login", "Disabled"]);
    expect(document.querySelector(".info-box strong")?.textContent).toBe(".lumetra.bak");
  });

  it("stays on the summary without a message when the apply is cancelled in the process dialog", async () => {
    const shell = await toSummary("sk-1", { inspect_running_processes: () => [runningProcess("claude", 41)] });
    fireEvent.click(button(en.applyButton));
    const dialog = await screen.findByRole("dialog", { name: "Check running programs" });
    expect(unavailable(button(en.applying))).toBe(true);
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(unavailable(button(en.applyButton))).toBe(false));
    expect(heading()).toBe(en.titles[2][0]);
    expect(document.querySelector(".error")).toBeNull();
    expect(shell.callsOf("apply_setup")).toHaveLength(0);
  });

  it.each([
    ["the failure text", "Model not offered", "Model not offered"],
    ["a sentence for an empty failure", "", en.applyFailed],
  ])("shows %s when apply fails and lets the user retry", async (_, failure, shown) => {
    let fail = true;
    await toSummary("sk-1", {
      apply_setup: () => {
        if (fail) throw failure;
        return emptyResult;
      },
    });
    fireEvent.click(button(en.applyButton));
    expect((await screen.findByText(shown)).className).toBe("error");
    fail = false;
    fireEvent.click(button(en.applyButton));
    await screen.findByText(en.titles[3][0]);
  });

  it("shows the result rows, and configure-another keeps the list so that Next needs no new verification", async () => {
    const shell = renderWizard({
      verify_endpoint: () => okAnswer(["claude-sonnet-4", "gpt-5"]),
      apply_setup: () => ({
        env: null,
        config: { path: "/h/.claude/settings.json", backup: "/h/.claude/settings.lumetra.bak" },
        catalog: null,
        claudeModelCount: 2,
        notes: ["Restart Claude Code."],
      }),
      inspect_running_processes: () => [runningProcess("claude", 7)],
    });
    await verifyOnConnectionStep("https://gw.test", "sk-1");
    await screen.findByText("✓ Connected");
    fireEvent.click(button(en.next));
    fireEvent.click(button(en.applyButton));
    // Going on with the program running: the restart notice shows on the result step.
    const dialog = await screen.findByRole("dialog", { name: "Check running programs" });
    fireEvent.click(within(dialog).getByRole("button", { name: justApply }));
    await screen.findByText(en.titles[3][0]);
    expect(
      [...document.querySelectorAll(".result-card")].map((card) => [
        card.querySelector(".result-icon")?.className,
        card.querySelector(".result-body")?.textContent,
      ]),
    ).toEqual([
      ["result-icon ok", "Configuration file/h/.claude/settings.jsonBackup · /h/.claude/settings.lumetra.bak"],
      ["result-icon ok", "Claude Code model picker · 2 models/model"],
      ["result-icon info", "InformationRestart Claude Code."],
    ]);
    expect(document.querySelector(".process-restart-notice")).not.toBeNull();
    expect(shell.callsOf("apply_setup")[0].input).toEqual({
      tool: "claude",
      endpoint: "https://gw.test",
      apiKey: "sk-1",
      model: "claude-sonnet-4",
      requiresOpenaiAuth: true,
    });

    fireEvent.click(button(en.configureAnother));
    expect(heading()).toBe(en.titles[0][0]);
    expect(document.querySelector(".process-restart-notice")).toBeNull();
    fireEvent.click(toolCard("Codex"));
    fireEvent.click(button(en.next));
    expect(screen.queryByText("✓ Connected")).toBeNull();
    expect([...(modelField() as HTMLSelectElement).options].map((o) => o.value)).toEqual(["claude-sonnet-4", "gpt-5"]);
    expect(modelField().value).toBe("gpt-5");
    expect(unavailable(button(en.next))).toBe(false);
    fireEvent.click(button(en.next));
    fireEvent.click(button(en.applyButton));
    const second = await screen.findByRole("dialog", { name: "Check running programs" });
    fireEvent.click(within(second).getByRole("button", { name: justApply }));
    await waitFor(() => expect(shell.callsOf("apply_setup")).toHaveLength(2));
    expect(shell.callsOf("apply_setup")[1].input).toMatchObject({
      tool: "codex",
      model: "gpt-5",
      modelIds: ["claude-sonnet-4", "gpt-5"],
    });
  });
});
