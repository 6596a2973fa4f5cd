import type { SetupResult } from "../../api/commands";
import type { LocaleMessages } from "../../i18n";
import type { ResultRow } from "../shared/wizard_types";

export function buildResultRows(result: SetupResult, t: LocaleMessages): ResultRow[] {
  const rows: ResultRow[] = [];
  // The environment row stands even when nothing was removed: it names the file that was checked.
  if (result.env) {
    rows.push({
      kind: "ok",
      label: t.resultEnvironment,
      value: result.env.applied.join(" · "),
      sub: t.resultTarget(result.env.target),
    });
  }
  if (result.config) {
    rows.push({
      kind: "ok",
      label: t.resultConfig,
      value: result.config.path,
      ...(result.config.backup ? { sub: t.resultBackup(result.config.backup) } : {}),
    });
  }
  if (result.claudeModelCount !== null && result.claudeModelCount !== undefined) {
    rows.push({ kind: "ok", label: t.resultClaudeModels(result.claudeModelCount), value: "/model" });
  }
  if (result.catalog) {
    rows.push({
      kind: "ok",
      label: t.resultCatalog(result.catalog.modelCount),
      value: result.catalog.path,
      ...(result.catalog.backup ? { sub: t.resultBackup(result.catalog.backup) } : {}),
    });
    if (result.catalog.defaultContextCount > 0) {
      rows.push({
        kind: "info",
        label: t.resultInfo,
        value: t.catalogDefaultContext(result.catalog.defaultContextCount),
      });
    }
  }
  for (const note of result.notes) rows.push({ kind: "info", label: t.resultInfo, value: note });
  return rows;
}
