import { describe, expect, it } from "vitest";
import type { ToolId } from "../../constants";
import { isPreferredModel, ModelRequestGuard, pickModel } from "./model_choice";

describe("ModelRequestGuard", () => {
  it("accepts only the answer of the latest run and keeps a copy of its ids", () => {
    const guard = new ModelRequestGuard();
    const first = guard.begin();
    const second = guard.begin();
    expect(guard.isCurrent(first)).toBe(false);
    expect(guard.accept(first, ["old"])).toBe(false);
    expect(guard.models()).toEqual([]);

    const ids = ["a", "b"];
    expect(guard.accept(second, ids)).toBe(true);
    ids.push("c");
    const copy = guard.models();
    copy.push("d");
    expect(guard.models()).toEqual(["a", "b"]);
  });

  it("forgets accepted ids and outdates the running request on invalidate", () => {
    const guard = new ModelRequestGuard();
    const run = guard.begin();
    guard.accept(run, ["a"]);
    guard.invalidate();
    expect(guard.models()).toEqual([]);
    expect(guard.accept(run, ["b"])).toBe(false);
    expect(guard.models()).toEqual([]);
  });
});

describe("isPreferredModel", () => {
  it.each<[ToolId, string, boolean]>([
    ["codex", "azure/gpt-4o", true],
    ["codex", "GPT-5", true],
    ["codex", "gpt", true],
    ["codex", "openai/gpt_4.1", true],
    ["codex", "gpt.5-mini", true],
    ["codex", "team/gpt", true],
    ["codex", "gpt4o", false],
    ["codex", "chatgpt-4o-latest", false],
    ["codex", "my-gpt-x", false],
    ["codex", "claude-sonnet-4", false],
    ["claude", "anthropic/Claude-SONNET-4.5", true],
    ["claude", "claude-opus-4", false],
    ["opencode", "gpt-5", false],
    ["opencode", "claude-sonnet-4", false],
  ])("%s %s -> %s", (tool, id, expected) => {
    expect(isPreferredModel(tool, id)).toBe(expected);
  });
});

describe("pickModel", () => {
  const list = ["llama-3", "claude-opus-4", "Claude-Sonnet-4", "gpt-5"];
  it.each<[string, ToolId, readonly string[], string | undefined, string | undefined, string]>([
    ["the saved model when listed", "claude", list, "gpt-5", "llama-3", "gpt-5"],
    ["the current model when the saved one is not listed", "claude", list, "gone", "llama-3", "llama-3"],
    ["the preferred model for Claude Code", "claude", list, "gone", "other", "Claude-Sonnet-4"],
    ["the preferred model for Codex", "codex", list, undefined, undefined, "gpt-5"],
    ["the first id for OpenCode", "opencode", list, "", "", "llama-3"],
    ["the first id without a preferred one", "codex", ["llama-3", "qwen"], undefined, undefined, "llama-3"],
    ["the saved text without a list", "claude", [], "saved-x", "typed", "saved-x"],
    ["an empty saved text over the current one", "claude", [], "", "typed", ""],
    ["the current text without a saved one", "claude", [], undefined, "typed", "typed"],
    ["nothing at all", "claude", [], undefined, undefined, ""],
  ])("picks %s", (_, tool, models, saved, current, expected) => {
    expect(pickModel(tool, models, saved, current)).toBe(expected);
  });
});
