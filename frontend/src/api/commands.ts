// One wrapper per native command. Each passes the answer or the failure text through unchanged:
// the caller decides what the user sees.
import type { McpClientId, ToolId } from "../constants";
import type { Locale } from "../i18n";
import { invoke } from "./bridge";

export interface DetectedTool {
  id: ToolId;
  installed: boolean;
  version: string | null;
  path: string | null;
  cliInstalled: boolean;
  appInstalled: boolean;
  appPath: string | null;
}

export interface AppSettings {
  tool?: string;
  endpoint?: string;
  model?: string;
  models?: Record<string, string>;
  requiresOpenaiAuth?: boolean;
  mcpTool?: string;
  mcpEndpoint?: string;
}

export interface VerifyResult {
  ok: boolean;
  status: number | null;
  detail: string;
  models: string[];
}

export interface SetupInput {
  tool: ToolId;
  endpoint: string;
  apiKey: string;
  model: string;
  requiresOpenaiAuth: boolean;
  // Sent for Codex only: the model ids of the last accepted verification.
  modelIds?: string[];
}

export interface LegacyEnvResult {
  applied: string[];
  skipped: string[];
  failed: string[];
  target: string;
}

export interface ConfigWriteResult {
  path: string;
  backup?: string | null;
}

export interface CatalogWriteResult {
  path: string;
  backup?: string | null;
  modelCount: number;
  defaultContextCount: number;
}

export interface SetupResult {
  env: LegacyEnvResult | null;
  config: ConfigWriteResult | null;
  catalog: CatalogWriteResult | null;
  claudeModelCount: number | null;
  notes: string[];
}

export type McpExistingState = "absent" | "same" | "different" | "unsupported";

export interface McpConnectionStatus {
  client: McpClientId;
  normalizedUrl: string;
  installed: boolean;
  existingUrl: string | null;
  state: McpExistingState;
  scope: "user" | "global";
}

export interface McpConnectInput {
  client: McpClientId;
  endpoint: string;
  replaceExisting: boolean;
}

export type McpConnectStatus = "added" | "replaced" | "alreadyConfigured";

export interface McpConnectResult {
  client: McpClientId;
  url: string;
  scope: "user" | "global";
  status: McpConnectStatus;
  notes: string[];
}

// Handed back to stop_running_processes exactly as received: the native side compares all six
// fields to make sure it stops the very process the user saw.
export interface RunningProcess {
  program: string;
  name: string;
  pid: number;
  startedAt: number;
  executable: string;
  isApp: boolean;
}

export interface StopResult {
  remaining: RunningProcess[];
  errors: string[];
  changed: boolean;
}

export function detectTools(): Promise<DetectedTool[]> {
  return invoke("detect_tools", {});
}

export function loadSavedKey(): Promise<string | null> {
  return invoke("load_saved_key", {});
}

export function loadSettings(): Promise<AppSettings> {
  return invoke("load_settings", {});
}

export function forgetSavedKey(): Promise<null> {
  return invoke("forget_saved_key", {});
}

export function verifyEndpoint(endpoint: string, apiKey: string, locale: Locale): Promise<VerifyResult> {
  return invoke("verify_endpoint", { endpoint, apiKey, locale });
}

export function applySetup(input: SetupInput, locale: Locale): Promise<SetupResult> {
  return invoke("apply_setup", { input, locale });
}

export function restoreSetup(tool: ToolId, locale: Locale): Promise<SetupResult> {
  return invoke("restore_setup", { tool, locale });
}

export function inspectMcpConnection(client: McpClientId, endpoint: string): Promise<McpConnectionStatus> {
  return invoke("inspect_mcp_connection", { client, endpoint });
}

export function connectMcp(input: McpConnectInput, locale: Locale): Promise<McpConnectResult> {
  return invoke("connect_mcp", { input, locale });
}

export function inspectRunningProcesses(tool: ToolId): Promise<RunningProcess[]> {
  return invoke("inspect_running_processes", { tool });
}

export function stopRunningProcesses(tool: ToolId, approved: RunningProcess[], force: boolean): Promise<StopResult> {
  return invoke("stop_running_processes", { tool, approved, force });
}
