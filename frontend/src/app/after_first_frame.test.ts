import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { afterFirstFrame, FRAMELESS_LIMIT_MS, markPageShown, PAGE_SHOWN_CLASS } from "./after_first_frame";

// Frames begin only when the test says so.
let pending = new Map<number, FrameRequestCallback>();
let nextId = 1;

function beginFrame() {
  const callbacks = [...pending.values()];
  pending = new Map();
  for (const callback of callbacks) callback(0);
}

describe("afterFirstFrame", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
      const id = nextId++;
      pending.set(id, callback);
      return id;
    });
    vi.stubGlobal("cancelAnimationFrame", (id: number) => pending.delete(id));
  });

  afterEach(() => {
    pending = new Map();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("runs the work once two frames have begun and their own work is done", () => {
    const run = vi.fn();
    afterFirstFrame(run);
    vi.advanceTimersByTime(10);
    expect(run).not.toHaveBeenCalled();
    beginFrame();
    vi.advanceTimersByTime(10);
    expect(run).not.toHaveBeenCalled();
    beginFrame();
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(0);
    expect(run).toHaveBeenCalledTimes(1);
    beginFrame();
    vi.advanceTimersByTime(FRAMELESS_LIMIT_MS * 2);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("runs the work once when no frame comes within the limit, and not again when frames come later", () => {
    const run = vi.fn();
    afterFirstFrame(run);
    vi.advanceTimersByTime(FRAMELESS_LIMIT_MS - 1);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
    beginFrame();
    beginFrame();
    vi.advanceTimersByTime(FRAMELESS_LIMIT_MS);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("runs the work once when one frame came before the limit and the next did not", () => {
    const run = vi.fn();
    afterFirstFrame(run);
    beginFrame();
    vi.advanceTimersByTime(FRAMELESS_LIMIT_MS);
    expect(run).toHaveBeenCalledTimes(1);
    beginFrame();
    vi.advanceTimersByTime(FRAMELESS_LIMIT_MS);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("marks the root as shown only once the first frame has begun and its work is done", () => {
    const root = document.createElement("html");
    markPageShown(root);
    beginFrame();
    vi.advanceTimersByTime(10);
    expect(root.classList.contains(PAGE_SHOWN_CLASS)).toBe(false);
    beginFrame();
    vi.advanceTimersByTime(0);
    expect(root.classList.contains(PAGE_SHOWN_CLASS)).toBe(true);
  });

  it("never runs the work once cancelled, at any point before it ran", () => {
    for (const frames of [0, 1, 2]) {
      const run = vi.fn();
      const cancel = afterFirstFrame(run);
      for (let frame = 0; frame < frames; frame += 1) beginFrame();
      cancel();
      beginFrame();
      beginFrame();
      vi.advanceTimersByTime(FRAMELESS_LIMIT_MS * 2);
      expect(run).not.toHaveBeenCalled();
    }
  });
});
