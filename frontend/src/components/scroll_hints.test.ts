import { describe, expect, it } from "vitest";
import { keyScrollTarget, scrollHints } from "./scroll_hints";

describe("scrollHints", () => {
  it.each([
    ["content that fits", 0, 300, 300, { scrollable: false, above: false, below: false }],
    ["a pixel of rounding", 0, 301, 300, { scrollable: false, above: false, below: false }],
    ["at the top of a taller list", 0, 600, 300, { scrollable: true, above: false, below: true }],
    ["in the middle", 150, 600, 300, { scrollable: true, above: true, below: true }],
    ["at the end, on a fraction", 299.5, 600, 300, { scrollable: true, above: true, below: false }],
  ])("%s", (_, top, height, client, expected) => {
    expect(scrollHints(top, height, client)).toEqual(expected);
  });
});

describe("keyScrollTarget", () => {
  // A list showing 200 px of 700: it scrolls from 0 to 500.
  it.each([
    ["ArrowDown", false, 0, 40],
    ["ArrowUp", false, 100, 60],
    ["ArrowUp", false, 10, 0],
    ["PageDown", false, 0, 170],
    [" ", false, 0, 170],
    [" ", true, 300, 130],
    ["PageUp", false, 100, 0],
    ["End", false, 0, 500],
    ["Home", false, 400, 0],
    ["PageDown", false, 450, 500],
    ["Enter", false, 0, null],
    ["a", false, 0, null],
  ])("%s (shift %s) from %d goes to %s", (key, shift, top, expected) => {
    expect(keyScrollTarget(key, shift, top, 200, 500)).toBe(expected);
  });
});
