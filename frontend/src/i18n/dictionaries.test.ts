import { describe, expect, it } from "vitest";
import { localeMessages, processDialogMessages } from ".";

// The shape of a dictionary block: every key in order, groups spelled out, values reduced to
// their kind, so that two blocks compare equal exactly when they hold the same keys in the same order.
function shape(value: unknown): unknown {
  if (typeof value === "function") return "function";
  if (typeof value === "string") return "text";
  if (Array.isArray(value)) return value.map(shape);
  if (typeof value === "object" && value !== null) return Object.entries(value).map(([key, entry]) => [key, shape(entry)]);
  return typeof value;
}

function isGroup(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function textCount(block: Record<string, unknown>): number {
  return Object.values(block).filter((value) => !isGroup(value)).length;
}

describe("localeMessages", () => {
  const { ko, en } = localeMessages;

  it("holds the same keys in the same order in both blocks", () => {
    expect(shape(ko)).toEqual(shape(en));
  });

  it("holds 111 texts: 73 at the top, 3 tool descriptions, 25 for MCP and 10 MCP errors", () => {
    for (const block of [ko, en]) {
      const top = block as unknown as Record<string, unknown>;
      const mcp = block.mcp as unknown as Record<string, unknown>;
      expect(textCount(top)).toBe(73);
      expect(textCount(block.toolDescriptions)).toBe(3);
      expect(textCount(mcp)).toBe(25);
      expect(textCount(block.mcp.errors as unknown as Record<string, unknown>)).toBe(10);
    }
  });

  it("starts and ends with the keys the page relies on, and keeps the MCP codes in matching order", () => {
    expect(Object.keys(ko).slice(0, 6)).toEqual([
      "windowTitle",
      "steps",
      "titles",
      "stepperLabel",
      "toolGroupLabel",
      "toolDescriptions",
    ]);
    expect(Object.keys(ko).slice(-1)[0]).toBe("updateAvailableTitle");
    expect(Object.keys(ko.mcp.errors)).toEqual([
      "MCP_ENDPOINT_REQUIRED",
      "MCP_INVALID_URL",
      "MCP_INVALID_SCHEME",
      "MCP_URL_CREDENTIALS_NOT_ALLOWED",
      "MCP_URL_QUERY_NOT_ALLOWED",
      "MCP_URL_PATH_NOT_ALLOWED",
      "MCP_UNSUPPORTED_CLIENT",
      "MCP_HOME_NOT_FOUND",
      "MCP_CONFIG_READ_FAILED",
      "MCP_CONFIG_PARSE_FAILED",
    ]);
  });

  it("has four steps and four heading pairs in both flows", () => {
    for (const block of [ko, en]) {
      expect(block.steps).toHaveLength(4);
      expect(block.mcp.steps).toHaveLength(4);
      for (const titles of [block.titles, block.mcp.titles]) {
        expect(titles).toHaveLength(4);
        for (const pair of titles) expect(pair.every((text) => text.length > 0)).toBe(true);
      }
    }
    expect(en.titles[1][1]).toBe('Use the endpoint and key from Lumetra\'s "Coding Tools" page.');
  });

  it.each([
    ["en", { cli: true, app: true, version: "1.2.3" }, "CLI · App · 1.2.3"],
    ["en", { cli: false, app: true, version: "1.2.3" }, "App"],
    ["en", { cli: true, app: false, version: null }, "CLI"],
    ["en", { cli: false, app: false, version: "9" }, "Not installed"],
    ["ko", { cli: true, app: true, version: null }, "CLI · 앱"],
    ["ko", { cli: true, app: false, version: "2.0" }, "CLI · 2.0"],
    ["ko", { cli: false, app: true }, "앱"],
    ["ko", { cli: false, app: false }, "설치 안 됨"],
  ] as const)("surfaceStatus in %s of %j", (locale, status, expected) => {
    expect(localeMessages[locale].surfaceStatus(status)).toBe(expected);
  });

  it("forms the texts that take values", () => {
    expect(en.installed("0.9.1")).toBe("Installed · 0.9.1");
    expect(ko.installed(null)).toBe("설치됨");
    expect(en.modelsFound(1)).toBe("Found 1 chat model. Pick it from the list.");
    expect(en.modelsFound(3)).toBe("Found 3 chat models. Pick one from the list.");
    expect(ko.modelsFound(1)).toBe("chat 타입 모델 1개를 가져왔어요. 목록에서 골라 주세요.");
    expect(en.apiKeyToggle(true)).toBe("Hide API key");
    expect(ko.apiKeyToggle(false)).toBe("API 키 보기");
    expect(en.mcp.replaceConfirm("https://a/mcp", "https://b/mcp")).toBe(
      "Replace the existing lumetra MCP connection?\n\nExisting: https://a/mcp\nNew: https://b/mcp",
    );
    expect(ko.mcp.replaceConfirm("https://a/mcp", "https://b/mcp")).toBe(
      "기존 lumetra MCP 연결을 교체할까요?\n\n기존: https://a/mcp\n새 연결: https://b/mcp",
    );
    expect(ko.versionLabel("0.4.10")).toBe("버전 0.4.10");
    expect(en.updateAvailable("1.0.0")).toBe("New version v1.0.0");
    expect(ko.restoreFailed("x")).toBe("복원 실패: x");
  });

  it.each([
    ["en", "Codex", "", "", "Codex: Restored."],
    ["ko", "Codex", "", "", "Codex: 복원했습니다."],
    ["en", "Codex", "", "A · B", "Codex: Restored. (A · B)"],
    ["en", "OpenCode", "Note one. Note two.", "", "OpenCode: Note one. Note two."],
  ] as const)("restoreSuccess in %s", (locale, label, notes, details, expected) => {
    expect(localeMessages[locale].restoreSuccess(label, notes, details)).toBe(expected);
  });

  it("writes every Korean text in Korean where the English one is a sentence of its own", () => {
    const hangul = /[\uac00-\ud7a3]/;
    const plainKeys = [
      "steps",
      "stepperLabel",
      "toolGroupLabel",
      "openInstallPage",
      "restoreButton",
      "next",
      "previous",
      "languageLabel",
      "homepageLabel",
    ] as const;
    for (const key of plainKeys) expect(String(ko[key])).toMatch(hangul);
    expect(Object.values(ko.toolDescriptions).every((text) => hangul.test(text))).toBe(true);
  });
});

describe("processDialogMessages", () => {
  const { ko, en } = processDialogMessages;

  it("holds the same keys in the same order in both blocks", () => {
    expect(shape(ko)).toEqual(shape(en));
    expect(Object.keys(ko)).toEqual([
      "title",
      "description",
      "busy",
      "failed",
      "changed",
      "error",
      "retry",
      "retryStop",
      "cancel",
      "force",
      "forceWarning",
      "forceConfirm",
      "back",
      "restart",
      "action",
      "stop",
      "proceed",
      "count",
    ]);
    expect(Object.keys(ko.action)).toEqual(["apply", "restore", "mcp"]);
  });

  it("inserts the action word of its own block", () => {
    expect(en.stop(en.action.apply)).toBe("Close and apply");
    expect(en.proceed(en.action.mcp)).toBe("Just connect");
    expect(en.force(en.action.restore)).toBe("Force quit and restore");
    expect(ko.stop(ko.action.apply)).toBe("종료 후 적용");
    expect(ko.proceed(ko.action.restore)).toBe("그냥 복원");
    expect(ko.force(ko.action.mcp)).toBe("강제 종료 후 연결");
    expect(en.count("Codex", 2)).toBe("Codex · 2 running");
    expect(ko.count("Codex", 2)).toBe("Codex · 2개 실행 중");
  });
});
