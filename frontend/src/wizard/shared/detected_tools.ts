import type { DetectedTool } from "../../api/commands";
import type { ToolId } from "../../constants";

// What detection found of one tool; nothing while detection has not answered or left it out.
export function entryOf(detectedTools: DetectedTool[] | null, id: ToolId): DetectedTool | undefined {
  return detectedTools?.find((tool) => tool.id === id);
}
