import type { Locale } from "../i18n";
import { isInShell, shellBridge, type LumetraBridge } from "./bridge";

// Leaving the opener's "with" unset lets the system's default handler open the address.
export function openExternalUrl(url: string): Promise<unknown> {
  const bridge = shellBridge();
  if (!bridge) return Promise.reject("plugin:opener|open_url is not available outside the shell");
  return bridge.invoke("plugin:opener|open_url", { url });
}

// The page's own window as the shell names it, with the channel its window commands go through.
export interface ShellWindow {
  label: string;
  invoke: LumetraBridge["invoke"];
}

export function currentShellWindow(): ShellWindow | undefined {
  const bridge = shellBridge();
  return bridge ? { label: bridge.windowLabel, invoke: (name, args) => bridge.invoke(name, args) } : undefined;
}

export async function syncWindowTitle(
  title: string,
  inShell: boolean = isInShell(),
  currentWindow: ShellWindow | undefined = currentShellWindow(),
): Promise<void> {
  if (!inShell || !currentWindow) return;
  await currentWindow.invoke("plugin:window|set_title", { label: currentWindow.label, value: title });
}

export function applyDocumentLocale(document: Document, locale: Locale, title: string): void {
  document.documentElement.lang = locale;
  document.title = title;
}
