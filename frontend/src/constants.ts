// Page-wide constants. The service addresses are settings: a build can point them elsewhere
// (a staging service, a local test server) through VITE_LUMETRA_* variables without code changes.

import { version } from "../../app-config/app.json";

// The application's version, from the same file the native build takes it from.
export const appVersion: string = version;

export const localeStorageKey = "lumetra-tool.locale";

export interface ServiceSettings {
  homepageUrl: string;
  versionManifestUrl: string;
  mcpDomainPlaceholder: string;
  fontServerOrigin: string;
  fontStylesheetUrl: string;
}

// Shared with vite.config.ts, which writes the font addresses into index.html: the font link has
// to stand in the entry page so that the first paint never waits for the page script.
export function resolveServiceSettings(env: Record<string, string | undefined>): ServiceSettings {
  const setting = (name: string, fallback: string) => {
    const value = env[name];
    return typeof value === "string" && value.trim() !== "" ? value.trim() : fallback;
  };
  const homepageUrl = setting("VITE_LUMETRA_HOMEPAGE_URL", "https://lumetra.perlwick.kr");
  const fontServerOrigin = setting("VITE_LUMETRA_FONT_ORIGIN", "https://cdnjs.cloudflare.com");
  return {
    homepageUrl,
    // The manifest lives on the homepage's host unless a build names another address for it.
    versionManifestUrl: setting("VITE_LUMETRA_VERSION_MANIFEST_URL", new URL("/tool/version.json", homepageUrl).toString()),
    mcpDomainPlaceholder: setting("VITE_LUMETRA_MCP_DOMAIN", new URL(homepageUrl).host),
    fontServerOrigin,
    fontStylesheetUrl: setting(
      "VITE_LUMETRA_FONT_STYLESHEET_URL",
      `${fontServerOrigin}/ajax/libs/pretendard/1.3.9/static/pretendard.min.css`,
    ),
  };
}

const settings = resolveServiceSettings((import.meta as { env?: Record<string, string | undefined> }).env ?? {});

export const homepageUrl = settings.homepageUrl;
export const versionManifestUrl = settings.versionManifestUrl;
export const mcpDomainPlaceholder = settings.mcpDomainPlaceholder;

export const toolIds = ["claude", "codex", "opencode"] as const;
export type ToolId = (typeof toolIds)[number];

export const mcpClientIds = ["claude", "codex"] as const;
export type McpClientId = (typeof mcpClientIds)[number];

export interface ToolCatalogEntry {
  label: string;
  installUrl: string;
}

export const toolCatalog: Readonly<Record<ToolId, ToolCatalogEntry>> = {
  claude: { label: "Claude Code", installUrl: "https://docs.anthropic.com/en/docs/claude-code/setup" },
  codex: { label: "Codex", installUrl: "https://developers.openai.com/codex/cli" },
  opencode: { label: "OpenCode", installUrl: "https://opencode.ai/docs/" },
};

export function isToolId(value: unknown): value is ToolId {
  return typeof value === "string" && (toolIds as readonly string[]).includes(value);
}
