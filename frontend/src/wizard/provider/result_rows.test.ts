import { describe, expect, it } from "vitest";
import type { SetupResult } from "../../api/commands";
import { localeMessages } from "../../i18n";
import { buildResultRows } from "./result_rows";

const empty: SetupResult = { env: null, config: null, catalog: null, claudeModelCount: null, notes: [] };

describe("buildResultRows", () => {
  it("lists every part of a full answer in order", () => {
    const rows = buildResultRows(
      {
        env: { applied: ["OPENAI_BASE_URL", "OPENAI_API_KEY"], skipped: [], failed: [], target: "/h/.zshrc" },
        config: { path: "/h/.codex/config.toml", backup: "/h/.codex/config.lumetra.bak" },
        catalog: {
          path: "/h/.codex/model-catalogs/lumetra-models.json",
          backup: null,
          modelCount: 4,
          defaultContextCount: 2,
        },
        claudeModelCount: 3,
        notes: ["first note", "second note"],
      },
      localeMessages.en,
    );
    expect(rows).toEqual([
      {
        kind: "ok",
        label: "Environment variables",
        value: "OPENAI_BASE_URL · OPENAI_API_KEY",
        sub: "Target · /h/.zshrc",
      },
      {
        kind: "ok",
        label: "Configuration file",
        value: "/h/.codex/config.toml",
        sub: "Backup · /h/.codex/config.lumetra.bak",
      },
      { kind: "ok", label: "Claude Code model picker · 3 models", value: "/model" },
      { kind: "ok", label: "Codex model catalog · 4 models", value: "/h/.codex/model-catalogs/lumetra-models.json" },
      { kind: "info", label: "Information", value: localeMessages.en.catalogDefaultContext(2) },
      { kind: "info", label: "Information", value: "first note" },
      { kind: "info", label: "Information", value: "second note" },
    ]);
  });

  it("keeps the environment row with nothing removed, and a zero model count", () => {
    const rows = buildResultRows(
      {
        ...empty,
        env: { applied: [], skipped: ["X"], failed: [], target: "/h/.zshrc" },
        catalog: { path: "/c.json", modelCount: 1, defaultContextCount: 0 },
        claudeModelCount: 0,
      },
      localeMessages.ko,
    );
    expect(rows).toEqual([
      { kind: "ok", label: "환경변수 등록", value: "", sub: "대상 · /h/.zshrc" },
      { kind: "ok", label: "Claude Code 모델 목록 · 0개 모델", value: "/model" },
      { kind: "ok", label: "Codex 모델 카탈로그 · 1개 모델", value: "/c.json" },
    ]);
  });

  it("has no rows for an empty answer and no backup line without a backup", () => {
    expect(buildResultRows(empty, localeMessages.en)).toEqual([]);
    expect(buildResultRows({ ...empty, config: { path: "/o.json", backup: null } }, localeMessages.en)).toEqual([
      { kind: "ok", label: "Configuration file", value: "/o.json" },
    ]);
  });
});
