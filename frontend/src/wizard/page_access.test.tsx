// What a keyboard and screen-reader user is told and where the focus goes: the step heading after
// every step change, the live regions, the invalid marks after a failed verification, and the
// buttons that keep the focus while they work.
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { SetupResult, VerifyResult } from "../api/commands";
import { localeMessages } from "../i18n";
import { button, deferred, heading, renderWizard, toolCard, unavailable } from "../test_support/wizard_kit";

const en = localeMessages.en;

afterEach(() => {
  vi.unstubAllGlobals();
});

const result: SetupResult = {
  env: null,
  config: { path: "/home/dana/.claude/settings.json", backup: null },
  catalog: null,
  claudeModelCount: null,
  notes: [],
};

function fill(label: string, text: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value: text } });
}

const stepHeading = () => screen.getByRole("heading", { level: 1 });
const announcement = () => document.querySelector("#step-announcement")?.textContent ?? "";

async function toConnectionStep() {
  await waitFor(() => expect(unavailable(button(en.next))).toBe(false));
  fireEvent.click(button(en.next));
}

describe("step changes", () => {
  it("moves the focus to the new step's heading and names the step in the live region", async () => {
    renderWizard({ apply_setup: () => result });
    await toConnectionStep();
    expect(document.activeElement).toBe(stepHeading());
    expect(announcement()).toBe(`2/4 · ${en.steps[1]} · ${en.titles[1][0]}`);
    fireEvent.click(button(en.previous));
    expect(document.activeElement).toBe(stepHeading());
    expect(announcement()).toBe(`1/4 · ${en.steps[0]} · ${en.titles[0][0]}`);
    fireEvent.click(button(en.next));
    fill(en.endpointLabel, "https://gw.test");
    fill(en.apiKeyLabel, "sk-1");
    fill(en.modelLabel, "m1");
    fireEvent.click(button(en.next));
    expect(heading()).toBe(en.titles[2][0]);
    fireEvent.click(button(en.applyButton));
    await waitFor(() => expect(heading()).toBe(en.titles[3][0]));
    await waitFor(() => expect(document.activeElement).toBe(stepHeading()));
    expect(announcement()).toContain(en.titles[3][0]);
    fireEvent.click(button(en.configureAnother));
    expect(document.activeElement).toBe(stepHeading());
    expect(announcement()).toContain(en.titles[0][0]);
  });

  it("leaves the focus where it is when only the flow changes on the first step", async () => {
    renderWizard();
    await waitFor(() => expect(unavailable(button(en.next))).toBe(false));
    toolCard("MCP").focus();
    fireEvent.click(toolCard("MCP"));
    expect(document.activeElement).toBe(toolCard("MCP"));
    expect(announcement()).toBe("");
  });
});

describe("the verification", () => {
  it("keeps the focus on its button, announces the answer and marks the fields after a failure", async () => {
    const answer = deferred<VerifyResult>();
    renderWizard({ verify_endpoint: () => answer.promise });
    await toConnectionStep();
    fill(en.endpointLabel, "https://gw.test");
    fill(en.apiKeyLabel, "sk-bad");
    const verify = button(en.verifyButton);
    verify.focus();
    fireEvent.click(verify);
    expect(document.activeElement).toBe(verify);
    expect(verify.disabled).toBe(false);
    expect(verify.getAttribute("aria-disabled")).toBe("true");
    // A second press while it works sends nothing more.
    fireEvent.click(verify);
    await act(async () => answer.resolve({ ok: false, status: 401, detail: "Key rejected", models: [] }));
    expect(document.activeElement).toBe(verify);
    expect(document.querySelector("#verify-result")?.getAttribute("role")).toBe("status");
    expect(document.querySelector("#verify-result")?.textContent).toBe("Key rejected");
    const endpoint = screen.getByLabelText(en.endpointLabel);
    const key = screen.getByLabelText(en.apiKeyLabel);
    expect([endpoint.getAttribute("aria-invalid"), key.getAttribute("aria-invalid")]).toEqual(["true", "true"]);
    expect(endpoint.getAttribute("aria-describedby")).toBe("endpoint-help verify-result");
    expect(document.getElementById("endpoint-help")?.textContent).toBe(en.endpointHelp);
    fill(en.apiKeyLabel, "sk-good");
    expect([endpoint.getAttribute("aria-invalid"), key.getAttribute("aria-invalid")]).toEqual([null, null]);
    expect(endpoint.getAttribute("aria-describedby")).toBe("endpoint-help");
  });

  it("sends one verification however often its button is pressed while it works", async () => {
    const answer = deferred<VerifyResult>();
    const shell = renderWizard({ verify_endpoint: () => answer.promise });
    await toConnectionStep();
    fill(en.endpointLabel, "https://gw.test");
    fill(en.apiKeyLabel, "sk-1");
    fireEvent.click(button(en.verifyButton));
    fireEvent.click(button(en.verifying));
    fireEvent.click(button(en.verifying));
    expect(shell.callsOf("verify_endpoint")).toHaveLength(1);
    await act(async () => answer.resolve({ ok: true, status: 200, detail: "Connected", models: ["m1", "m2"] }));
    expect(document.querySelector("#verify-result")?.textContent).toBe("✓ Connected");
    expect(screen.getByLabelText(en.modelLabel).getAttribute("aria-describedby")).toBe("model-help");
    expect(document.getElementById("model-help")?.textContent).toBe(en.modelsFound(2));
  });
});

describe("errors", () => {
  it("announces the apply error as an alert", async () => {
    renderWizard({ apply_setup: () => Promise.reject("disk full") });
    await toConnectionStep();
    fill(en.endpointLabel, "https://gw.test");
    fill(en.apiKeyLabel, "sk-1");
    fill(en.modelLabel, "m1");
    fireEvent.click(button(en.next));
    fireEvent.click(button(en.applyButton));
    expect((await screen.findByRole("alert")).textContent).toBe("disk full");
  });

  it("announces the MCP error, marks the domain and keeps the focus on Next", async () => {
    const inspection = deferred<unknown>();
    renderWizard({ inspect_mcp_connection: () => inspection.promise });
    await waitFor(() => expect(unavailable(button(en.next))).toBe(false));
    fireEvent.click(toolCard("MCP"));
    fireEvent.click(button(en.next));
    fill(en.mcp.domainLabel, "https://user:pw@gw.test");
    const next = button(en.next);
    next.focus();
    fireEvent.click(next);
    expect(document.activeElement).toBe(next);
    await act(async () => inspection.reject("MCP_URL_CREDENTIALS_NOT_ALLOWED"));
    expect(screen.getByRole("alert").textContent).toBe(en.mcp.errors.MCP_URL_CREDENTIALS_NOT_ALLOWED);
    const domain = screen.getByLabelText(en.mcp.domainLabel);
    expect(domain.getAttribute("aria-invalid")).toBe("true");
    expect(domain.getAttribute("aria-describedby")).toBe("mcp-domain-help mcp-error");
    expect(document.activeElement).toBe(next);
  });
});

describe("the footer", () => {
  it("marks each language button with its own language", async () => {
    renderWizard();
    expect(screen.getByRole("button", { name: en.korean }).getAttribute("lang")).toBe("ko");
    expect(screen.getByRole("button", { name: en.english }).getAttribute("lang")).toBe("en");
  });
});
