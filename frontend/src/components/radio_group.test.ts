import { describe, expect, it } from "vitest";
import { nextRadioIndex, tabStopIndex } from "./radio_group";

const all = [true, true, true, true];
const middleOff = [true, false, true, false];

describe("radio group keys", () => {
  it.each([
    ["ArrowRight moves on", all, 0, "ArrowRight", 1],
    ["ArrowDown moves on", all, 2, "ArrowDown", 3],
    ["ArrowRight goes round the end", all, 3, "ArrowRight", 0],
    ["ArrowLeft goes round the start", all, 0, "ArrowLeft", 3],
    ["ArrowUp moves back", all, 2, "ArrowUp", 1],
    ["a disabled option is passed over forwards", middleOff, 0, "ArrowDown", 2],
    ["a disabled option is passed over backwards, round the start", middleOff, 0, "ArrowUp", 2],
    ["Home goes to the first that can be chosen", [false, true, true], 2, "Home", 1],
    ["End goes to the last that can be chosen", [true, true, false], 0, "End", 1],
    ["the only choosable option stays", [false, true, false], 1, "ArrowRight", 1],
    ["nothing to move to", [false, false], 0, "ArrowRight", null],
    ["other keys are not the group's", all, 1, "Tab", null],
    ["letters are not the group's", all, 1, "a", null],
  ])("%s", (_what, enabled, current, key, expected) => {
    expect(nextRadioIndex(enabled, current, key)).toBe(expected);
  });

  it.each([
    ["the checked option", all, 2, 2],
    ["the first option when none is checked", all, -1, 0],
    ["the first choosable one when the checked one cannot be chosen", [false, true, true], 0, 1],
    ["none when nothing can be chosen", [false, false], 1, -1],
  ])("holds the Tab stop on %s", (_what, enabled, checked, expected) => {
    expect(tabStopIndex(enabled, checked)).toBe(expected);
  });
});
