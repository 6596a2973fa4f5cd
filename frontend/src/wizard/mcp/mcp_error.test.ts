import { describe, expect, it } from "vitest";
import { localeMessages } from "../../i18n";
import { mcpErrorMessage } from "./mcp_error";

const en = localeMessages.en;
const ko = localeMessages.ko;

describe("mcpErrorMessage", () => {
  it.each([
    ["a bare code", "MCP_INVALID_URL", en.mcp.errors.MCP_INVALID_URL],
    ["a code after a prefix", "inspect failed: MCP_URL_PATH_NOT_ALLOWED (/x)", en.mcp.errors.MCP_URL_PATH_NOT_ALLOWED],
    ["a code in an Error", new Error("MCP_CONFIG_PARSE_FAILED: bad toml"), en.mcp.errors.MCP_CONFIG_PARSE_FAILED],
    [
      "the first code of the dictionary order",
      "MCP_HOME_NOT_FOUND after MCP_ENDPOINT_REQUIRED",
      en.mcp.errors.MCP_ENDPOINT_REQUIRED,
    ],
    ["a sentence without a code", "Codex registration timed out.", "Codex registration timed out."],
    ["an empty text", "", en.mcp.genericError],
    ["nothing", undefined, en.mcp.genericError],
  ])("%s", (_, error, expected) => {
    expect(mcpErrorMessage(error, en)).toBe(expected);
  });

  it("answers in the given language", () => {
    expect(mcpErrorMessage("MCP_UNSUPPORTED_CLIENT", ko)).toBe("지원하지 않는 MCP 클라이언트입니다.");
    expect(mcpErrorMessage("", ko)).toBe(ko.mcp.genericError);
  });
});
