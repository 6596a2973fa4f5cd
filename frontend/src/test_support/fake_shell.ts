import type { LumetraBridge } from "../api/bridge";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: Array<{ name: string; args: Record<string, unknown> }>;
  handlers: Record<string, Handler>;
  callsOf(name: string): Array<Record<string, unknown>>;
}

// Stands in for the desktop shell's page bridge: answers by command name, fails (with a plain
// text, as the shell does) for names without a handler, and records every call.
export function installFakeShell(handlers: Record<string, Handler> = {}): FakeShell {
  const fake: FakeShell = {
    calls: [],
    handlers,
    callsOf: (name) => fake.calls.filter((call) => call.name === name).map((call) => call.args),
  };
  const bridge: LumetraBridge = {
    windowLabel: "main",
    invoke: async (name, args) => {
      fake.calls.push({ name, args });
      const handler = fake.handlers[name];
      if (!handler) throw `Command ${name} not found`;
      return handler(args);
    },
  };
  window.__LUMETRA__ = bridge;
  return fake;
}
