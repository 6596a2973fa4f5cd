// The desktop shell puts this object on the page's global object before any page script runs;
// its presence is how the page knows it runs inside the shell rather than in a plain browser.
export interface LumetraBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  windowLabel: string;
}

declare global {
  interface Window {
    __LUMETRA__?: LumetraBridge;
  }
}

export function shellBridge(): LumetraBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__LUMETRA__;
}

export function isInShell(): boolean {
  return shellBridge() !== undefined;
}

// Outside the shell there is nobody to answer; failing like a command keeps callers on their
// ordinary failure path instead of a TypeError.
export function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = shellBridge();
  if (!bridge) return Promise.reject(`Command ${name} not found`);
  return bridge.invoke(name, args) as Promise<T>;
}
