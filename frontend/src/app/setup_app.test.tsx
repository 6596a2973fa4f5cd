import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appVersion, homepageUrl, localeStorageKey, versionManifestUrl } from "../constants";
import { localeMessages } from "../i18n";
import { installFakeShell } from "../test_support/fake_shell";
import { SetupApp } from "./setup_app";

function preferLanguages(languages: string[]) {
  Object.defineProperty(window.navigator, "languages", { value: languages, configurable: true });
  Object.defineProperty(window.navigator, "language", { value: languages[0] ?? "", configurable: true });
}

function serveManifest(body: unknown, status = 200) {
  const fetcher = vi.fn(async () => new Response(JSON.stringify(body), { status }));
  vi.stubGlobal("fetch", fetcher);
  return fetcher;
}

const noUpdate = { latestVersion: appVersion, downloadUrl: "https://lumetra.test/download" };

beforeEach(() => {
  document.documentElement.lang = "ko";
  document.title = "Lumetra 코딩도구 설정";
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("SetupApp foundation", () => {
  it("boots in the stored language even on a Korean system, and syncs the window title", async () => {
    window.localStorage.setItem(localeStorageKey, "en");
    preferLanguages(["ko-KR"]);
    serveManifest(noUpdate);
    const shell = installFakeShell({ "plugin:window|set_title": () => null });
    render(<SetupApp />);
    expect(document.documentElement.lang).toBe("en");
    expect(document.title).toBe(localeMessages.en.windowTitle);
    await waitFor(() =>
      expect(shell.callsOf("plugin:window|set_title")).toEqual([{ label: "main", value: "Lumetra Coding Tool Setup" }]),
    );
    expect(screen.getByRole("button", { name: "English" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("stores the system language at the first start so that a later system change does not move the page", () => {
    preferLanguages(["ko-KR"]);
    serveManifest(noUpdate);
    const first = render(<SetupApp />);
    expect(window.localStorage.getItem(localeStorageKey)).toBe("ko");
    first.unmount();

    preferLanguages(["en-US"]);
    render(<SetupApp />);
    expect(document.documentElement.lang).toBe("ko");
    expect(screen.getByText(localeMessages.ko.versionLabel(appVersion))).toBeTruthy();
  });

  it("switches page, document title, window title and stored language at once from the footer", async () => {
    preferLanguages(["ko-KR"]);
    serveManifest(noUpdate);
    const shell = installFakeShell({ "plugin:window|set_title": () => null });
    render(<SetupApp />);
    fireEvent.click(screen.getByRole("button", { name: "English" }));

    expect(document.documentElement.lang).toBe("en");
    expect(document.title).toBe("Lumetra Coding Tool Setup");
    expect(window.localStorage.getItem(localeStorageKey)).toBe("en");
    expect(screen.getByText(`Version ${appVersion}`)).toBeTruthy();
    expect(screen.getByRole("group", { name: "Language" })).toBeTruthy();
    await waitFor(() =>
      expect(shell.callsOf("plugin:window|set_title").map((args) => args.value)).toEqual([
        "Lumetra 코딩도구 설정",
        "Lumetra Coding Tool Setup",
      ]),
    );

    fireEvent.click(screen.getByRole("button", { name: "한국어" }));
    expect(document.title).toBe("Lumetra 코딩도구 설정");
    expect(screen.getByRole("button", { name: "한국어" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("changes only the document title in a plain browser", () => {
    preferLanguages(["en-US"]);
    serveManifest(noUpdate);
    render(<SetupApp />);
    fireEvent.click(screen.getByRole("button", { name: "한국어" }));
    expect(document.title).toBe("Lumetra 코딩도구 설정");
    expect(window.__LUMETRA__).toBeUndefined();
  });

  it("keeps going when the window title cannot be set or storage is unusable", async () => {
    preferLanguages(["en-US"]);
    serveManifest(noUpdate);
    const shell = installFakeShell({
      "plugin:window|set_title": () => {
        throw "denied";
      },
    });
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    render(<SetupApp />);
    fireEvent.click(screen.getByRole("button", { name: "한국어" }));
    expect(document.title).toBe("Lumetra 코딩도구 설정");
    await waitFor(() => expect(shell.callsOf("plugin:window|set_title")).toHaveLength(2));
    setItem.mockRestore();
  });

  it("shows the update link for a newer version and opens its download page", async () => {
    preferLanguages(["en-US"]);
    const fetcher = serveManifest({ latestVersion: "1.0.0", downloadUrl: "https://lumetra.test/download" });
    const shell = installFakeShell({ "plugin:window|set_title": () => null, "plugin:opener|open_url": () => null });
    render(<SetupApp />);
    const link = await screen.findByRole("button", { name: "New version v1.0.0" });
    expect(link.getAttribute("title")).toBe(localeMessages.en.updateAvailableTitle);
    expect(fetcher).toHaveBeenCalledWith(versionManifestUrl, { cache: "no-store" });
    fireEvent.click(link);
    fireEvent.click(screen.getByRole("button", { name: "Lumetra homepage ↗" }));
    await waitFor(() =>
      expect(shell.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://lumetra.test/download" }, { url: homepageUrl }]),
    );
  });

  it.each([
    ["the same version", noUpdate, 200],
    ["an http download page", { latestVersion: "1.0.0", downloadUrl: "http://lumetra.test/download" }, 200],
    ["status 404", { latestVersion: "1.0.0", downloadUrl: "https://lumetra.test/download" }, 404],
  ])("shows no update link for %s", async (_, body, status) => {
    preferLanguages(["en-US"]);
    const fetcher = serveManifest(body, status);
    render(<SetupApp />);
    await waitFor(() => expect(fetcher).toHaveBeenCalled());
    await act(async () => undefined);
    expect(document.querySelector(".update-link")).toBeNull();
    expect(document.querySelectorAll(".footer-divider")).toHaveLength(1);
  });

  it("ignores an opener failure", async () => {
    preferLanguages(["en-US"]);
    serveManifest(noUpdate);
    const shell = installFakeShell({
      "plugin:opener|open_url": () => {
        throw "no browser";
      },
    });
    render(<SetupApp />);
    fireEvent.click(screen.getByRole("button", { name: "Lumetra homepage ↗" }));
    await waitFor(() => expect(shell.callsOf("plugin:opener|open_url")).toHaveLength(1));
    expect(screen.getByRole("button", { name: "Lumetra homepage ↗" })).toBeTruthy();
  });

  it("hands the wizard its language, texts and the guard", () => {
    preferLanguages(["en-US"]);
    serveManifest(noUpdate);
    render(<SetupApp wizard={(page) => <main className="card">{page.t.steps.join(" / ")}</main>} />);
    expect(screen.getByText("Choose tool / Connection / Apply / Done")).toBeTruthy();
    expect(document.querySelector("dialog.process-dialog")).not.toBeNull();
  });
});
