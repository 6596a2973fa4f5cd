import type { LocaleMessages, McpErrorCode } from "../../i18n";

// The native side fails with upper-case codes, sometimes after a prefix of its own; the page
// answers each with a sentence of the user's language. Other texts are already sentences.
export function mcpErrorMessage(error: unknown, t: LocaleMessages): string {
  const text = error instanceof Error ? error.message : String(error ?? "");
  const codes = Object.keys(t.mcp.errors) as McpErrorCode[];
  const code = codes.find((candidate) => text.includes(candidate));
  if (code !== undefined) return t.mcp.errors[code];
  return text !== "" ? text : t.mcp.genericError;
}
