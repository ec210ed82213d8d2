// Test helper: the page's native object with commands from a table and
// events the test emits. Only for tests.
export type Handlers = Record<string, (args: any) => unknown>;

export function stubBridge(table: Handlers) {
  const calls: [string, any][] = [];
  const listeners = new Map<number, { event: string; handler: (e: { event: string; payload: unknown }) => void }>();
  let nextId = 1;
  const g = globalThis as any;
  if (typeof g.window === 'undefined') g.window = g;
  const w = g.window;
  w.__QV_INTERNALS__ = {
    async invoke(cmd: string, args: any) {
      calls.push([cmd, args]);
      const handler = table[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    },
    listen(event: string, handler: (e: { event: string; payload: unknown }) => void) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten(id: number) {
      listeners.delete(id);
    },
  };
  return {
    calls,
    commands: () => calls.map(([cmd]) => cmd),
    emit(event: string, payload: unknown) {
      for (const l of [...listeners.values()]) if (l.event === event) l.handler({ event, payload });
    },
    listenerCount: (event: string) => [...listeners.values()].filter((l) => l.event === event).length,
    remove() {
      delete w.__QV_INTERNALS__;
    },
  };
}
