import { useCallback, useEffect, useState, type RefObject } from "react";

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
