import { useCallback, useEffect, useState, type KeyboardEvent, type RefObject } from "react";

export interface ScrollHints {
  // The content is taller than the box: the keys have something to scroll.
  scrollable: boolean;
  above: boolean;
  below: boolean;
}

const none: ScrollHints = { scrollable: false, above: false, below: false };

// A pixel of slack: the box's scroll position lands on fractions at some zoom levels.
export function scrollHints(scrollTop: number, scrollHeight: number, clientHeight: number): ScrollHints {
  const scrollable = scrollHeight - clientHeight > 1;
  return {
    scrollable,
    above: scrollable && scrollTop > 1,
    below: scrollable && scrollTop + clientHeight < scrollHeight - 1,
  };
}

// Whether the box scrolls, and whether more of its content lies above or below what it shows; kept
// up to date as it scrolls and as it or its content changes size.
export function useScrollHints(ref: RefObject<HTMLElement>): ScrollHints {
  const [hints, setHints] = useState<ScrollHints>(none);
  const update = useCallback(() => {
    const box = ref.current;
    if (!box) return;
    const next = scrollHints(box.scrollTop, box.scrollHeight, box.clientHeight);
    setHints((previous) =>
      previous.scrollable === next.scrollable && previous.above === next.above && previous.below === next.below ? previous : next,
    );
  }, [ref]);

  useEffect(() => {
    const box = ref.current;
    if (!box) return;
    update();
    box.addEventListener("scroll", update, { passive: true });
    window.addEventListener("resize", update);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(update) : null;
    observer?.observe(box);
    for (const child of box.children) observer?.observe(child);
    return () => {
      box.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
      observer?.disconnect();
    };
  });

  return hints;
}

// The keys a focused list scrolls by, as a page scrolls: a line, a page, the ends.
export function keyScrollTarget(key: string, shift: boolean, top: number, page: number, end: number): number | null {
  const line = 40;
  const pageStep = Math.max(line, page * 0.85);
  let target: number;
  if (key === "ArrowDown") target = top + line;
  else if (key === "ArrowUp") target = top - line;
  else if (key === "PageDown" || (key === " " && !shift)) target = top + pageStep;
  else if (key === "PageUp" || (key === " " && shift)) target = top - pageStep;
  else if (key === "Home") target = 0;
  else if (key === "End") target = end;
  else return null;
  return Math.min(Math.max(target, 0), end);
}

// A key on the focused list itself scrolls it; a key meant for something inside it does not.
export function scrollByKey(event: KeyboardEvent<HTMLDivElement>) {
  if (event.target !== event.currentTarget || event.altKey || event.ctrlKey || event.metaKey) return;
  const list = event.currentTarget;
  const target = keyScrollTarget(
    event.key,
    event.shiftKey,
    list.scrollTop,
    list.clientHeight,
    list.scrollHeight - list.clientHeight,
  );
  if (target === null) return;
  event.preventDefault();
  list.scrollTop = target;
}
