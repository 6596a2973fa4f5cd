import type { RunningProcess, StopResult } from "../api/commands";
import type { ToolId } from "../constants";

export interface ProcessPrompt {
  processes: RunningProcess[];
  error?: string;
  failed: boolean;
  changed: boolean;
}

export type ProcessAnswer = "cancel" | "continue" | "retry" | "stop" | "force";

export interface RunningProcessCallbacks {
  inspect(tool: ToolId): Promise<RunningProcess[]>;
  stop(tool: ToolId, approved: RunningProcess[], force: boolean): Promise<StopResult>;
  busy(): void;
  ask(prompt: ProcessPrompt): Promise<ProcessAnswer>;
}

// leftRunning tells the action that the user chose to go on while programs of the tool still run.
export type ProceedAction = (leftRunning: boolean) => Promise<void>;

function failurePrompt(failure: unknown): ProcessPrompt {
  return { processes: [], error: String(failure), failed: false, changed: false };
}

// The question loop that stands between a page action and the tool's files: nothing is changed
// while a program of the tool may still hold them, unless the user says so.
export class RunningProcessFlow {
  running = false;

  async run(tool: ToolId, callbacks: RunningProcessCallbacks, proceed: ProceedAction): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      let prompt = await this.inspect(tool, callbacks);
      while (prompt.error !== undefined || prompt.processes.length > 0) {
        const answer = await callbacks.ask(prompt);
        if (answer === "cancel") return;
        if (answer === "continue") {
          callbacks.busy();
          await proceed(true);
          return;
        }
        if (answer === "retry") {
          prompt = await this.inspect(tool, callbacks);
          continue;
        }
        prompt = await this.stop(tool, callbacks, prompt.processes, answer === "force");
      }
      callbacks.busy();
      await proceed(false);
    } finally {
      this.running = false;
    }
  }

  private async inspect(tool: ToolId, callbacks: RunningProcessCallbacks): Promise<ProcessPrompt> {
    callbacks.busy();
    try {
      return { processes: await callbacks.inspect(tool), failed: false, changed: false };
    } catch (failure) {
      return failurePrompt(failure);
    }
  }

  private async stop(
    tool: ToolId,
    callbacks: RunningProcessCallbacks,
    approved: RunningProcess[],
    force: boolean,
  ): Promise<ProcessPrompt> {
    callbacks.busy();
    try {
      const result = await callbacks.stop(tool, approved, force);
      const remaining = result.remaining;
      const errors = result.errors.join(", ");
      // Stop errors matter only while something still runs: once the tool is gone the action
      // may go ahead whatever the individual requests reported.
      const error = remaining.length > 0 && errors !== "" ? errors : undefined;
      return {
        processes: remaining,
        ...(error !== undefined ? { error } : {}),
        failed: !result.changed && remaining.length > 0,
        changed: result.changed,
      };
    } catch (failure) {
      return failurePrompt(failure);
    }
  }
}
