// Test helper: a stand-in for the page's native object that answers commands
// from a table and records every call. Only for tests.
export type CommandTable = Record<string, (args: any) => unknown>;

export function stubNative(table: CommandTable) {
  const calls: [string, any][] = [];
  /** The commands called with options, and the options. */
  const withOptions: [string, any][] = [];
  const g = globalThis as any;
  if (typeof g.window === 'undefined') g.window = g;
  g.window.__QV_INTERNALS__ = {
    async invoke(cmd: string, args: any, options?: unknown) {
      calls.push([cmd, args]);
      if (options !== undefined) withOptions.push([cmd, options]);
      const handler = table[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    },
    listen: () => 0,
    unlisten: () => {},
  };
  return {
    calls,
    withOptions,
    remove() {
      delete g.window.__QV_INTERNALS__;
    },
  };
}
