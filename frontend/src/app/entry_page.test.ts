import { afterEach, describe, expect, it, vi } from "vitest";
import indexHtml from "../../index.html?raw";
import { resolveInitialLocale } from "../i18n";

const page = new DOMParser().parseFromString(indexHtml, "text/html");
const languageScript = [...page.head.querySelectorAll("script:not([src])")].map((script) => script.textContent ?? "").join("\n");

// Runs the entry page's inline language script against a made-up browser.
function runBootScript(stored: string | null | Error, languages: string[] | undefined, language: string | undefined) {
  const root = { lang: "ko", className: "" };
  const storage = {
    getItem: () => {
      if (stored instanceof Error) throw stored;
      return stored;
    },
  };
  new Function("document", "window", "navigator", languageScript)(
    { documentElement: root },
    { localStorage: storage },
    { languages, language },
  );
  return root;
}

function bootLanguage(stored: string | null | Error, languages: string[] | undefined, language: string | undefined) {
  return runBootScript(stored, languages, language).lang;
}

describe("entry page", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("starts the boot screen's animations only when the start takes longer than a quarter of a second", () => {
    vi.useFakeTimers();
    const root = runBootScript(null, ["en-US"], "en-US");
    vi.advanceTimersByTime(249);
    expect(root.className).toBe("");
    vi.advanceTimersByTime(1);
    expect(root.className.split(" ")).toContain("boot-waiting");
    // Every animation of the boot screen hangs on that class.
    const styles = [...page.head.querySelectorAll("style")]
      .map((style) => style.textContent ?? "")
      .join("\n")
      .replace(/\/\*[\s\S]*?\*\//g, "");
    const animated = [...styles.matchAll(/([^{}]+)\{[^{}]*\banimation(?:-name)?:[^;]*boot-/g)].map((match) => match[1].trim());
    expect(animated.length).toBeGreaterThan(0);
    for (const selector of animated) expect(selector).toMatch(/^\.boot-waiting /);
    // Until then the boot layer is not even laid out, so a fast start never resolves its fonts.
    const rule = (selector: string) =>
      [...styles.matchAll(/([^{}]+)\{([^{}]*)\}/g)].find((match) => match[1].trim() === selector)?.[2] ?? "";
    expect(rule(".boot")).toMatch(/\bdisplay:\s*none;/);
    expect(rule(".boot-waiting .boot")).toMatch(/\bdisplay:\s*flex;/);
  });

  it.each([
    ["en", ["ko-KR"], "ko-KR"],
    ["fr", ["ko-KR"], "ko-KR"],
    [null, ["KO"], "KO"],
    [null, ["en-US"], "en-US"],
    [null, ["ja"], "ja"],
    [null, [], "ko-KR"],
    [null, undefined, undefined],
    [new Error("storage disabled"), ["ko-KR"], "ko-KR"],
  ] as const)("boot language for stored %s and languages %j agrees with resolveInitialLocale", (stored, languages, language) => {
    const copy = languages ? [...languages] : undefined;
    const expected = resolveInitialLocale(stored instanceof Error ? null : stored, copy, language);
    expect(bootLanguage(stored, copy, language)).toBe(expected);
  });

  it("holds the head in the required order and the boot screen inside #root", () => {
    expect(page.documentElement.lang).toBe("ko");
    const head = [...page.head.children].map((element) => {
      const rel = element.getAttribute("rel");
      return rel ? `${element.tagName.toLowerCase()}:${rel}` : element.tagName.toLowerCase();
    });
    expect(head).toEqual(["meta", "meta", "title", "style", "script", "link:preconnect", "link:stylesheet", "script"]);
    expect(page.title).toBe("Lumetra 코딩도구 설정");
    const font = page.head.querySelector('link[rel="stylesheet"]');
    expect(font?.getAttribute("media")).toBe("print");
    expect(font?.getAttribute("onload")).toBe("this.media='all'");
    expect([...page.body.children].map((element) => element.id)).toEqual(["root"]);
    const boot = page.getElementById("root")?.querySelector(".boot");
    expect(boot?.querySelector(".boot-spinner")).not.toBeNull();
    expect([...(boot?.querySelectorAll(".boot-title") ?? [])].map((element) => element.className)).toEqual([
      "boot-title boot-ko",
      "boot-title boot-en",
    ]);
    expect(boot?.querySelector(".boot-slow.boot-en")?.textContent).toBe("Checking installed tools. This may take a moment.");
  });
});
