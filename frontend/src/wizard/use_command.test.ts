import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { deferred } from "../test_support/wizard_kit";
import { failureOr, failureText, useCommand } from "./use_command";

describe("useCommand", () => {
  it("is pending while the work runs, keeps the answer it sets, and clears an earlier error", async () => {
    const { result } = renderHook(() => useCommand<string>());
    act(() => result.current.setError("earlier"));
    const work = deferred<void>();
    let running!: Promise<void>;
    act(() => {
      running = result.current.run(async () => {
        await work.promise;
        result.current.setAnswer("done");
      }, failureOr("failed"));
    });
    expect([result.current.pending, result.current.error]).toEqual([true, null]);
    await act(async () => {
      work.resolve();
      await running;
    });
    expect([result.current.pending, result.current.error, result.current.answer]).toEqual([false, null, "done"]);
  });

  it.each([
    ["the failure's text", "Settings lock unavailable", "Settings lock unavailable"],
    ["the fallback for an empty failure", "", "failed"],
    ["the fallback for no failure text at all", undefined, "failed"],
  ])("shows %s as the error", async (_what, failure, shown) => {
    const { result } = renderHook(() => useCommand<string>());
    await act(() => result.current.run(() => Promise.reject(failure), failureOr("failed")));
    expect([result.current.pending, result.current.error, result.current.answer]).toEqual([false, shown, null]);
  });

  it("leaves the error alone when the failure is reported elsewhere", async () => {
    const { result } = renderHook(() => useCommand<string>());
    await act(() =>
      result.current.run(
        () => Promise.reject(new Error("gone")),
        () => null,
      ),
    );
    expect([result.current.pending, result.current.error]).toEqual([false, null]);
  });

  it("changes nothing at the end of a run that a newer one has replaced", async () => {
    const { result } = renderHook(() => useCommand<string>());
    let current = true;
    const work = deferred<void>();
    let running!: Promise<void>;
    act(() => {
      running = result.current.run(
        () => work.promise,
        failureOr("failed"),
        () => current,
      );
    });
    current = false;
    await act(async () => {
      work.reject("late");
      await running;
    });
    expect([result.current.pending, result.current.error]).toEqual([true, null]);
  });

  it("shares one error line between two commands that report into it", async () => {
    const { result } = renderHook(() => {
      const line = useCommand<string>();
      const other = useCommand<number>([line.error, line.setError]);
      return { line, other };
    });
    await act(() => result.current.other.run(() => Promise.reject("refused"), failureOr("failed")));
    expect(result.current.line.error).toBe("refused");
  });

  it("turns any failure into a text", () => {
    expect([failureText(new Error("a")), failureText("b"), failureText(null), failureText(7)]).toEqual(["a", "b", "", "7"]);
  });
});
