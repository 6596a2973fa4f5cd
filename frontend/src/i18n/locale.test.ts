import { describe, expect, it } from "vitest";
import { isLocale, resolveInitialLocale } from "./locale";

describe("resolveInitialLocale", () => {
  it.each([
    { stored: "en", languages: ["ko-KR"], language: "ko-KR", expected: "en", why: "a stored locale wins" },
    { stored: "ko", languages: ["en-US"], language: "en-US", expected: "ko", why: "a stored locale wins" },
    { stored: "fr", languages: ["ko-KR"], language: "ko-KR", expected: "ko", why: "a stored non-locale is ignored" },
    { stored: "KO", languages: ["en-US"], language: "en-US", expected: "en", why: "stored values are exact" },
    { stored: null, languages: ["ko-KR", "en-US"], language: "en-US", expected: "ko", why: "first preferred language" },
    { stored: null, languages: ["KO"], language: "", expected: "ko", why: "the subtag is lower-cased" },
    { stored: null, languages: ["en-US", "ko-KR"], language: "ko-KR", expected: "en", why: "only the first counts" },
    { stored: null, languages: ["ja"], language: "ja", expected: "en", why: "other languages give English" },
    { stored: null, languages: ["kok-IN"], language: "", expected: "en", why: "the whole primary subtag counts" },
    { stored: null, languages: [], language: "ko", expected: "ko", why: "single language when the list is empty" },
    { stored: null, languages: undefined, language: "ko-KR", expected: "ko", why: "single language without a list" },
    { stored: null, languages: [], language: undefined, expected: "en", why: "no language at all" },
  ])("$why: $stored, $languages, $language -> $expected", ({ stored, languages, language, expected }) => {
    expect(resolveInitialLocale(stored, languages, language)).toBe(expected);
  });
});

describe("isLocale", () => {
  it.each([
    ["ko", true],
    ["en", true],
    ["KO", false],
    ["en-US", false],
    ["", false],
    [null, false],
    [1, false],
  ])("%j -> %s", (value, expected) => {
    expect(isLocale(value)).toBe(expected);
  });
});
