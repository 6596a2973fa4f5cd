import { describe, expect, it } from "vitest";
import { appVersion, versionManifestUrl } from "../constants";
import { checkForUpdate, isNewerVersion, parseVersion, parseVersionManifest } from "./update_check";

describe("parseVersion", () => {
  it.each([
    ["0.4.10", [0, 4, 10]],
    [" 1.0.0\n", [1, 0, 0]],
    ["10.20.30", [10, 20, 30]],
    ["0.5.0-beta", null],
    ["0.5.0+build", null],
    ["00.5.0", null],
    ["0.05.0", null],
    ["0.5", null],
    ["0.5.0.1", null],
    ["v0.5.0", null],
    ["+1.0.0", null],
    ["1..0", null],
    ["1.0.x", null],
    ["", null],
    ["99999999999999999999.0.0", null],
  ])("%j -> %j", (text, expected) => {
    expect(parseVersion(text)).toEqual(expected);
  });
});

describe("isNewerVersion", () => {
  it.each([
    ["0.4.10", "1.0.0", true],
    ["0.4.10", "0.4.10", false],
    ["0.4.10", "0.4.9", false],
    ["0.4.10", "0.10.0", true],
    ["0.4.10", "0.4.11", true],
    ["0.4.10", " 0.5.0 ", true],
    ["1.0.0", "0.99.99", false],
    ["0.4.10", "0.5.0-beta", false],
    ["bad", "9.9.9", false],
  ])("%s -> %s: %s", (current, candidate, expected) => {
    expect(isNewerVersion(current, candidate)).toBe(expected);
  });
});

describe("parseVersionManifest", () => {
  it.each([
    [
      { latestVersion: " 0.5.0 ", downloadUrl: "https://example.test/get" },
      { latestVersion: "0.5.0", downloadUrl: "https://example.test/get" },
    ],
    [
      { latestVersion: "1.0.0", downloadUrl: "https://example.test/a b", extra: 1 },
      { latestVersion: "1.0.0", downloadUrl: "https://example.test/a b" },
    ],
    [{ latestVersion: "1.0.0", downloadUrl: "http://example.test/get" }, null],
    [{ latestVersion: "1.0.0", downloadUrl: "/download" }, null],
    [{ latestVersion: "1.0.0", downloadUrl: "HTTPS-ish" }, null],
    [{ latestVersion: "1.0.0", downloadUrl: "javascript:alert(1)" }, null],
    [{ latestVersion: 1, downloadUrl: "https://example.test/get" }, null],
    [{ latestVersion: "1.0.0" }, null],
    [{ latestVersion: "0.5", downloadUrl: "https://example.test/get" }, null],
    [[{ latestVersion: "1.0.0", downloadUrl: "https://example.test/get" }], null],
    [null, null],
    [42, null],
    ["1.0.0", null],
  ])("%j -> %j", (value, expected) => {
    expect(parseVersionManifest(value)).toEqual(expected);
  });

  it("keeps an upper-case scheme, which URL parsing lower-cases", () => {
    expect(parseVersionManifest({ latestVersion: "1.0.0", downloadUrl: "HTTPS://example.test/" })).toEqual({
      latestVersion: "1.0.0",
      downloadUrl: "HTTPS://example.test/",
    });
  });
});

function respond(status: number, body: unknown) {
  return async () => ({
    ok: status >= 200 && status <= 299,
    status,
    json: async () => (body instanceof Error ? Promise.reject(body) : body),
  });
}

describe("checkForUpdate", () => {
  it("fetches the manifest without any cached copy and offers a newer version", async () => {
    const calls: Array<[string, RequestInit | undefined]> = [];
    const fetcher = async (input: string, init?: RequestInit) => {
      calls.push([input, init]);
      return respond(200, { latestVersion: "1.0.0", downloadUrl: "https://example.test/get" })();
    };
    await expect(checkForUpdate(appVersion, "https://example.test/tool/version.json", fetcher)).resolves.toEqual({
      version: "1.0.0",
      downloadUrl: "https://example.test/get",
    });
    expect(calls).toEqual([["https://example.test/tool/version.json", { cache: "no-store" }]]);
  });

  it.each([
    ["an equal version", respond(200, { latestVersion: "0.4.10", downloadUrl: "https://example.test/" })],
    ["an older version", respond(200, { latestVersion: "0.4.9", downloadUrl: "https://example.test/" })],
    ["status 404", respond(404, { latestVersion: "9.0.0", downloadUrl: "https://example.test/" })],
    ["a body that is not JSON", respond(200, new SyntaxError("Unexpected token"))],
    ["an unreachable host", async () => Promise.reject(new TypeError("Failed to fetch"))],
    [
      "a fetcher that throws",
      () => {
        throw new Error("boom");
      },
    ],
  ])("gives none for %s", async (_, fetcher) => {
    await expect(checkForUpdate(appVersion, "https://example.test/v.json", fetcher)).resolves.toBeNull();
  });

  it("trims the offered version", async () => {
    const fetcher = respond(200, { latestVersion: " 0.5.0 ", downloadUrl: "https://example.test/get" });
    await expect(checkForUpdate(appVersion, "https://example.test/v.json", fetcher)).resolves.toEqual({
      version: "0.5.0",
      downloadUrl: "https://example.test/get",
    });
  });

  it("asks the service's version endpoint by default", () => {
    expect(new URL(versionManifestUrl).pathname).toBe("/tool/version.json");
    expect(new URL(versionManifestUrl).protocol).toBe("https:");
  });
});
