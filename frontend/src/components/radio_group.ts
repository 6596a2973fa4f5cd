import type { KeyboardEvent } from "react";

// The keyboard of a radio group: one Tab stop for the whole group, and the arrow keys move to the
// next or previous option that can be chosen (round the ends) and choose it; Home and End go to
// the first and the last. Options that cannot be chosen are passed over.

// The option that holds the group's Tab stop: the checked one when it can be chosen, else the
// first that can; -1 when none can.
export function tabStopIndex(enabled: readonly boolean[], checked: number): number {
  if (checked >= 0 && enabled[checked]) return checked;
  return enabled.indexOf(true);
}

// Where a key moves from option `current`; null for a key the group does not take, or when no
// other option can be chosen.
export function nextRadioIndex(enabled: readonly boolean[], current: number, key: string): number | null {
  const count = enabled.length;
  if (key === "Home") return firstEnabled(enabled, 0, 1);
  if (key === "End") return firstEnabled(enabled, count - 1, -1);
  const step = key === "ArrowDown" || key === "ArrowRight" ? 1 : key === "ArrowUp" || key === "ArrowLeft" ? -1 : 0;
  if (step === 0) return null;
  return firstEnabled(enabled, (current + step + count) % count, step);
}

function firstEnabled(enabled: readonly boolean[], start: number, step: number): number | null {
  const count = enabled.length;
  for (let offset = 0; offset < count; offset += 1) {
    const index = (((start + offset * step) % count) + count) % count;
    if (enabled[index]) return index;
  }
  return null;
}

export interface RadioGroupKeys {
  tabIndex(index: number): 0 | -1;
  // The keys of option `index`: the arrows, Home and End as above, Enter and Space choose it.
  onKeyDown(index: number): (event: KeyboardEvent<HTMLElement>) => void;
}

// The options are the group's [role="radio"] elements, in order: `enabled[i]` says whether option
// i can be chosen, `checked` is the checked one (-1 for none) and `choose(i)` chooses option i.
export function radioGroupKeys(enabled: readonly boolean[], checked: number, choose: (index: number) => void): RadioGroupKeys {
  const stop = tabStopIndex(enabled, checked);
  return {
    tabIndex: (index) => (index === stop ? 0 : -1),
    onKeyDown: (index) => (event) => {
      // Keys pressed on a control inside an option (an install link) stay with that control.
      if (event.target !== event.currentTarget) return;
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        if (enabled[index]) choose(index);
        return;
      }
      const next = nextRadioIndex(enabled, index, event.key);
      if (next === null) return;
      event.preventDefault();
      const group = event.currentTarget.closest('[role="radiogroup"]');
      choose(next);
      group?.querySelectorAll<HTMLElement>('[role="radio"]')[next]?.focus();
    },
  };
}
