// Test helper: a stand-in for the page's native object that answers commands
// from a table and records every call. Only for tests.
export type CommandTable = Record<string, (args: any) => unknown>;

export function stubNative(table: CommandTable) {
  const calls: [string, any][] = [];
  const g = globalThis as any;
  if (typeof g.window === 'undefined') g.window = g;
  g.window.__QV_INTERNALS__ = {
    async invoke(cmd: string, args: any) {
      calls.push([cmd, args]);
      const handler = table[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    },
    listen: () => 0,
    unlisten: () => {},
  };
  return {
    calls,
    remove() {
      delete g.window.__QV_INTERNALS__;
    },
  };
}
