import { versionManifestUrl } from "../constants";

export interface VersionManifest {
  latestVersion: string;
  downloadUrl: string;
}

export interface UpdateInfo {
  version: string;
  downloadUrl: string;
}

export type Version = readonly [major: number, minor: number, patch: number];

type Fetcher = (input: string, init?: RequestInit) => Promise<Pick<Response, "ok" | "status" | "json">>;

const VERSION_PATTERN = /^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$/;

export function parseVersion(text: string): Version | null {
  const match = VERSION_PATTERN.exec(text.trim());
  if (!match) return null;
  const parts = [Number(match[1]), Number(match[2]), Number(match[3])] as const;
  // A part too long for exact arithmetic cannot be compared honestly.
  if (!parts.every(Number.isSafeInteger)) return null;
  return parts;
}

export function isNewerVersion(current: string, candidate: string): boolean {
  const from = parseVersion(current);
  const to = parseVersion(candidate);
  if (!from || !to) return false;
  for (let index = 0; index < 3; index += 1) {
    if (to[index] !== from[index]) return to[index] > from[index];
  }
  return false;
}

export function parseVersionManifest(value: unknown): VersionManifest | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const { latestVersion, downloadUrl } = value as Record<string, unknown>;
  if (typeof latestVersion !== "string" || typeof downloadUrl !== "string") return null;
  if (!parseVersion(latestVersion)) return null;
  let url: URL;
  try {
    url = new URL(downloadUrl);
  } catch {
    return null;
  }
  // The link opens in the user's browser; only a secure page may stand behind it.
  if (url.protocol !== "https:") return null;
  return { latestVersion: latestVersion.trim(), downloadUrl };
}

export async function checkForUpdate(
  currentVersion: string,
  manifestUrl: string = versionManifestUrl,
  fetcher: Fetcher = (input, init) => fetch(input, init),
): Promise<UpdateInfo | null> {
  try {
    const response = await fetcher(manifestUrl, { cache: "no-store" });
    if (!response.ok || response.status < 200 || response.status > 299) return null;
    const manifest = parseVersionManifest(await response.json());
    if (!manifest || !isNewerVersion(currentVersion, manifest.latestVersion)) return null;
    return { version: manifest.latestVersion, downloadUrl: manifest.downloadUrl };
  } catch {
    return null;
  }
}
