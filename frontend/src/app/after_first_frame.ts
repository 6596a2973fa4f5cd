// Runs work that competes for the processor (child programs, the keychain's start, network
// requests) once the page's first frame has been drawn: started earlier, it ran beside the web
// process while it produced that frame and held it back. The frame after the next one has begun
// once the first is on screen; the timer then leaves that frame's own work to finish first.
// A page that draws no frames (a window hidden from the start) has its work run after
// FRAMELESS_LIMIT_MS all the same, so that nothing waits for a frame that may never come.
// Returns the cancel, for an effect's clean-up.
export const FRAMELESS_LIMIT_MS = 500;

export function afterFirstFrame(run: () => void): () => void {
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let done = false;
  const runOnce = () => {
    if (done) return;
    done = true;
    cancel();
    run();
  };
  const cancel = () => {
    done = true;
    if (frame !== 0) cancelAnimationFrame(frame);
    frame = 0;
    if (timer !== undefined) clearTimeout(timer);
    clearTimeout(limit);
  };
  const limit = setTimeout(runOnce, FRAMELESS_LIMIT_MS);
  if (typeof requestAnimationFrame !== "function") {
    // Nothing here draws frames.
    timer = setTimeout(runOnce, 0);
    return cancel;
  }
  frame = requestAnimationFrame(() => {
    frame = requestAnimationFrame(() => {
      frame = 0;
      timer = setTimeout(runOnce, 0);
    });
  });
  return cancel;
}

// The root's class once the first frame is on screen. The stylesheet starts its endless animations
// (the badges' pulse) under it: one running from the first frame makes WebKit composite and keep
// painting while it draws that frame. Returns the cancel.
export const PAGE_SHOWN_CLASS = "page-shown";

export function markPageShown(root: Element): () => void {
  return afterFirstFrame(() => root.classList.add(PAGE_SHOWN_CLASS));
}
