import { describe, expect, it } from "vitest";
import { installFakeShell } from "../test_support/fake_shell";
import { applyDocumentLocale, openExternalUrl, syncWindowTitle, type ShellWindow } from "./shell";

describe("shell calls", () => {
  it("opens an address with the opener and leaves the handler to the system", async () => {
    const shell = installFakeShell({ "plugin:opener|open_url": () => null });
    await openExternalUrl("https://lumetra.test/download");
    expect(shell.calls).toEqual([{ name: "plugin:opener|open_url", args: { url: "https://lumetra.test/download" } }]);
  });

  it("sets the title of the page's own window inside the shell", async () => {
    const shell = installFakeShell({ "plugin:window|set_title": () => null });
    await syncWindowTitle("Lumetra Coding Tool Setup");
    expect(shell.calls).toEqual([
      { name: "plugin:window|set_title", args: { label: "main", value: "Lumetra Coding Tool Setup" } },
    ]);
  });

  it("makes no native call in a plain browser", async () => {
    const calls: string[] = [];
    const window: ShellWindow = { label: "main", invoke: async (name) => void calls.push(name) };
    await syncWindowTitle("title", false, window);
    await syncWindowTitle("title");
    expect(calls).toEqual([]);
  });

  it("uses the window it is given", async () => {
    const calls: Array<[string, Record<string, unknown>]> = [];
    const window: ShellWindow = { label: "other", invoke: async (name, args) => void calls.push([name, args]) };
    await syncWindowTitle("제목", true, window);
    expect(calls).toEqual([["plugin:window|set_title", { label: "other", value: "제목" }]]);
  });

  it("sets the document's language and title", () => {
    applyDocumentLocale(document, "en", "Lumetra Coding Tool Setup");
    expect(document.documentElement.lang).toBe("en");
    expect(document.title).toBe("Lumetra Coding Tool Setup");
  });
});
