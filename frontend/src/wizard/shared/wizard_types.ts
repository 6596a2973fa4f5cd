import type { RunningProcessGuard } from "../../guard/use_running_process_guard";

export type WizardFlow = "provider" | "mcp";

// The four steps both flows share, by position: the provider flow's tool, connection, review
// and result; the MCP flow's choice, client, review and result.
export const STEP = {
  CHOOSE: 0,
  DETAILS: 1,
  REVIEW: 2,
  DONE: 3,
} as const;

export type StepIndex = (typeof STEP)[keyof typeof STEP];

// What the flows use of the running-process guard.
export type Guard = Pick<RunningProcessGuard, "run" | "notice">;

// One line of a flow's last step: what was done, and where.
export interface ResultRow {
  kind: "ok" | "info";
  label: string;
  value: string;
  sub?: string;
}
