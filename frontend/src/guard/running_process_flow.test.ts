import { describe, expect, it } from "vitest";
import type { RunningProcess, StopResult } from "../api/commands";
import { RunningProcessFlow, type ProcessAnswer, type ProcessPrompt, type RunningProcessCallbacks } from "./running_process_flow";

function processOf(name: string, pid: number): RunningProcess {
  return { program: name.toLowerCase(), name, pid, startedAt: 1700000000 + pid, executable: `/bin/${name}`, isApp: false };
}

const codex = processOf("Codex", 11);
const codexApp = { ...processOf("Codex", 12), isApp: true };
const chatgpt = processOf("ChatGPT", 13);

type Step = RunningProcess[] | StopResult | Error;

// A scripted world: each inspect or stop call takes the next scripted outcome, each question the
// next scripted answer; everything the flow does is written to a log.
function script(inspections: Step[], stops: Step[], answers: ProcessAnswer[]) {
  const log: string[] = [];
  const prompts: ProcessPrompt[] = [];
  const stopCalls: Array<{ approved: RunningProcess[]; force: boolean }> = [];
  const next = <T>(queue: Step[], what: string): Promise<T> => {
    const step = queue.shift();
    if (step === undefined) throw new Error(`unexpected ${what}`);
    return step instanceof Error ? Promise.reject(step.message) : Promise.resolve(step as T);
  };
  const callbacks: RunningProcessCallbacks = {
    inspect: (tool) => {
      log.push(`inspect ${tool}`);
      return next(inspections, "inspect");
    },
    stop: (tool, approved, force) => {
      log.push(`stop ${tool}${force ? " force" : ""}`);
      stopCalls.push({ approved, force });
      return next(stops, "stop");
    },
    busy: () => log.push("busy"),
    ask: (prompt) => {
      prompts.push(prompt);
      const answer = answers.shift();
      if (answer === undefined) throw new Error("unexpected question");
      log.push(`ask -> ${answer}`);
      return Promise.resolve(answer);
    },
  };
  const proceed = async (leftRunning: boolean) => {
    log.push(`proceed ${leftRunning}`);
  };
  return { callbacks, proceed, log, prompts, stopCalls };
}

describe("RunningProcessFlow", () => {
  it("runs the action at once when nothing of the tool runs", async () => {
    const world = script([[]], [], []);
    await new RunningProcessFlow().run("codex", world.callbacks, world.proceed);
    expect(world.log).toEqual(["busy", "inspect codex", "busy", "proceed false"]);
  });

  it("stops the listed programs and then runs the action", async () => {
    const world = script([[codex, chatgpt]], [{ remaining: [], errors: [], changed: false }], ["stop"]);
    await new RunningProcessFlow().run("codex", world.callbacks, world.proceed);
    expect(world.log).toEqual(["busy", "inspect codex", "ask -> stop", "busy", "stop codex", "busy", "proceed false"]);
    expect(world.prompts[0]).toEqual({ processes: [codex, chatgpt], failed: false, changed: false });
    expect(world.stopCalls).toEqual([{ approved: [codex, chatgpt], force: false }]);
  });

  it("ends without the action on cancel", async () => {
    const world = script([[codex]], [], ["cancel"]);
    await new RunningProcessFlow().run("codex", world.callbacks, world.proceed);
    expect(world.log).toEqual(["busy", "inspect codex", "ask -> cancel"]);
  });

  it("runs the action with programs left running on continue", async () => {
    const world = script([[codex]], [], ["continue"]);
    await new RunningProcessFlow().run("codex", world.callbacks, world.proceed);
    expect(world.log).toEqual(["busy", "inspect codex", "ask -> continue", "busy", "proceed true"]);
  });

  it("turns a failed inspection into a question and checks again on retry", async () => {
    const world = script([new Error("Cannot determine tool process owner"), []], [], ["retry"]);
    await new RunningProcessFlow().run("claude", world.callbacks, world.proceed);
    expect(world.prompts).toEqual([
      { processes: [], error: "Cannot determine tool process owner", failed: false, changed: false },
    ]);
    expect(world.log).toEqual(["busy", "inspect claude", "ask -> retry", "busy", "inspect claude", "busy", "proceed false"]);
  });

  it("never runs the action after a failed inspection whose text is empty", async () => {
    const world = script([new Error("")], [], ["cancel"]);
    await new RunningProcessFlow().run("claude", world.callbacks, world.proceed);
    expect(world.prompts[0].error).toBe("");
    expect(world.log).not.toContain("proceed false");
  });

  it("reports a stop that left programs running with the joined errors and offers force", async () => {
    const world = script(
      [[codex, codexApp]],
      [
        { remaining: [codex, codexApp], errors: ["Codex (PID 11)", "Codex (PID 12)"], changed: false },
        { remaining: [], errors: [], changed: false },
      ],
      ["stop", "force"],
    );
    await new RunningProcessFlow().run("codex", world.callbacks, world.proceed);
    expect(world.prompts[1]).toEqual({
      processes: [codex, codexApp],
      error: "Codex (PID 11), Codex (PID 12)",
      failed: true,
      changed: false,
    });
    expect(world.stopCalls).toEqual([
      { approved: [codex, codexApp], force: false },
      { approved: [codex, codexApp], force: true },
    ]);
    expect(world.log.slice(-1)[0]).toBe("proceed false");
  });

  it("asks again with the new list when the set of programs changed", async () => {
    const world = script(
      [[codex]],
      [
        { remaining: [codex, chatgpt], errors: [], changed: true },
        { remaining: [], errors: [], changed: false },
      ],
      ["stop", "stop"],
    );
    await new RunningProcessFlow().run("codex", world.callbacks, world.proceed);
    expect(world.prompts[1]).toEqual({ processes: [codex, chatgpt], failed: false, changed: true });
    expect(world.stopCalls[1].approved).toEqual([codex, chatgpt]);
  });

  it("runs the action when nothing remains, whatever the stop errors say", async () => {
    const world = script([[codex]], [{ remaining: [], errors: ["Codex (PID 11)"], changed: false }], ["stop"]);
    await new RunningProcessFlow().run("codex", world.callbacks, world.proceed);
    expect(world.prompts).toHaveLength(1);
    expect(world.log.slice(-1)[0]).toBe("proceed false");
  });

  it("leaves the error out when programs remain but no stop request failed", async () => {
    const world = script([[codex]], [{ remaining: [codex], errors: [], changed: false }], ["stop", "cancel"]);
    await new RunningProcessFlow().run("codex", world.callbacks, world.proceed);
    expect(world.prompts[1]).toEqual({ processes: [codex], failed: true, changed: false });
  });

  it("turns a failed stop call into a question without processes", async () => {
    const world = script([[codex]], [new Error("Unknown tool")], ["stop", "continue"]);
    await new RunningProcessFlow().run("codex", world.callbacks, world.proceed);
    expect(world.prompts[1]).toEqual({ processes: [], error: "Unknown tool", failed: false, changed: false });
    expect(world.log.slice(-1)[0]).toBe("proceed true");
  });

  it("ignores a second run while one is in flight, and is free again afterwards", async () => {
    const flow = new RunningProcessFlow();
    let answer: (value: ProcessAnswer) => void = () => undefined;
    const first = script([[codex]], [], []);
    first.callbacks.ask = () => new Promise((resolve) => (answer = resolve));
    const running = flow.run("codex", first.callbacks, first.proceed);
    await Promise.resolve();
    expect(flow.running).toBe(true);

    const second = script([], [], []);
    await flow.run("claude", second.callbacks, second.proceed);
    expect(second.log).toEqual([]);

    answer("cancel");
    await running;
    expect(flow.running).toBe(false);
    const third = script([[]], [], []);
    await flow.run("opencode", third.callbacks, third.proceed);
    expect(third.log.slice(-1)[0]).toBe("proceed false");
  });

  it("passes a failure of the action on and frees the flow", async () => {
    const flow = new RunningProcessFlow();
    const world = script([[]], [], []);
    await expect(
      flow.run("codex", world.callbacks, async () => {
        throw "설정을 적용하지 못했습니다.";
      }),
    ).rejects.toBe("설정을 적용하지 못했습니다.");
    expect(flow.running).toBe(false);
  });
});
