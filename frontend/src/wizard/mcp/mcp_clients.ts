import type { DetectedTool } from "../../api/commands";
import { mcpClientIds, type McpClientId } from "../../constants";
import { entryOf } from "../shared/detected_tools";

export function isMcpClientId(value: unknown): value is McpClientId {
  return typeof value === "string" && (mcpClientIds as readonly string[]).includes(value);
}

export function hasMcpCli(detectedTools: DetectedTool[] | null, client: McpClientId): boolean {
  return entryOf(detectedTools, client)?.cliInstalled === true;
}

// The client follows the installed command-line programs: a client without one cannot be
// registered, so the first client that has one stands in for it (the chosen one while none has).
export function clientWithCli(detectedTools: DetectedTool[] | null, chosen: McpClientId): McpClientId {
  if (detectedTools === null || hasMcpCli(detectedTools, chosen)) return chosen;
  return mcpClientIds.find((id) => hasMcpCli(detectedTools, id)) ?? chosen;
}
