import { act, renderHook } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { deferred } from "../../test_support/wizard_kit";
import { failureOr, failureText, useCommand } from "./use_command";

const state = (command: { pending: boolean; error: string | null; answer: unknown }) => [
  command.pending,
  command.error,
  command.answer,
];

describe("useCommand", () => {
  it("is pending while the work runs, keeps what it answers, and clears an earlier error and answer", async () => {
    const { result } = renderHook(() => useCommand<string>());
    await act(() => result.current.run(() => Promise.reject("earlier"), failureOr("failed")));
    expect(result.current.error).toBe("earlier");
    const work = deferred<string>();
    const answered = vi.fn();
    let running!: Promise<void>;
    act(() => {
      running = result.current.run(() => work.promise, failureOr("failed"), { answered });
    });
    expect(state(result.current)).toEqual([true, null, null]);
    await act(async () => {
      work.resolve("done");
      await running;
    });
    expect(state(result.current)).toEqual([false, null, "done"]);
    expect(answered).toHaveBeenCalledExactlyOnceWith("done");

    const next = deferred<string>();
    act(() => {
      running = result.current.run(() => next.promise, failureOr("failed"));
    });
    expect(result.current.answer).toBeNull();
    await act(async () => {
      next.resolve("again");
      await running;
    });
    expect(result.current.answer).toBe("again");
  });

  it.each([
    ["the failure's text as the error", "Settings lock unavailable", failureOr("failed"), "Settings lock unavailable"],
    ["the fallback as the error for an empty failure", "", failureOr("failed"), "failed"],
    ["the fallback as the error for no failure text at all", undefined, failureOr("failed"), "failed"],
    ["no error for a failure reported elsewhere", new Error("gone"), () => null, null],
  ])("shows %s", async (_what, failure, failed, shown) => {
    const { result } = renderHook(() => useCommand<string>());
    const answered = vi.fn();
    await act(() => result.current.run(() => Promise.reject(failure), failed, { answered }));
    expect(state(result.current)).toEqual([false, shown, null]);
    expect(answered).not.toHaveBeenCalled();
  });

  it("keeps no answer when the work answers nothing, as when the user cancelled", async () => {
    const { result } = renderHook(() => useCommand<string>());
    const answered = vi.fn();
    await act(() => result.current.run(() => Promise.resolve(undefined), failureOr("failed"), { answered }));
    expect(state(result.current)).toEqual([false, null, null]);
    expect(answered).not.toHaveBeenCalled();
  });

  it.each([
    ["fails", (work: ReturnType<typeof deferred<string>>) => work.reject("late")],
    ["answers", (work: ReturnType<typeof deferred<string>>) => work.resolve("late")],
  ])("changes nothing when a run that a newer one has replaced %s", async (_what, settle) => {
    const { result } = renderHook(() => useCommand<string>());
    let current = true;
    const work = deferred<string>();
    const answered = vi.fn();
    let running!: Promise<void>;
    act(() => {
      running = result.current.run(() => work.promise, failureOr("failed"), { answered, stillCurrent: () => current });
    });
    current = false;
    await act(async () => {
      settle(work);
      await running;
    });
    expect(state(result.current)).toEqual([true, null, null]);
    expect(answered).not.toHaveBeenCalled();
  });

  it("clears the answer and the error, leaving a run that is still out to end as it would", async () => {
    const { result } = renderHook(() => useCommand<string>());
    await act(() => result.current.run(() => Promise.resolve("first"), failureOr("failed")));
    act(() => result.current.clear());
    expect(state(result.current)).toEqual([false, null, null]);

    await act(() => result.current.run(() => Promise.reject("refused"), failureOr("failed")));
    const work = deferred<string>();
    let running!: Promise<void>;
    act(() => {
      running = result.current.run(() => work.promise, failureOr("failed"));
    });
    act(() => result.current.clear());
    expect(state(result.current)).toEqual([true, null, null]);
    await act(async () => {
      work.resolve("second");
      await running;
    });
    expect(state(result.current)).toEqual([false, null, "second"]);
  });

  it("resets to nothing pending for a run that has been outdated", async () => {
    const { result } = renderHook(() => useCommand<string>());
    let current = true;
    const work = deferred<string>();
    let running!: Promise<void>;
    act(() => {
      running = result.current.run(() => work.promise, failureOr("failed"), { stillCurrent: () => current });
    });
    current = false;
    act(() => result.current.reset());
    expect(state(result.current)).toEqual([false, null, null]);
    await act(async () => {
      work.resolve("late");
      await running;
    });
    expect(state(result.current)).toEqual([false, null, null]);
  });

  it("shares one error line between two commands that report into it", async () => {
    const { result } = renderHook(() => {
      const errorLine = useState<string | null>(null);
      const line = useCommand<string>(errorLine);
      const other = useCommand<number>(errorLine);
      return { line, other };
    });
    await act(() => result.current.other.run(() => Promise.reject("refused"), failureOr("failed")));
    expect(result.current.line.error).toBe("refused");
    act(() => result.current.line.clear());
    expect(result.current.other.error).toBeNull();
  });

  it("turns any failure into a text", () => {
    expect([failureText(new Error("a")), failureText("b"), failureText(null), failureText(7)]).toEqual(["a", "b", "", "7"]);
  });
});
