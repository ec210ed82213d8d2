// Test helper: a local storage for tests that run without a DOM, so they can
// use Node's own fetch against a real service. Only for tests.
export function installMemoryStorage(): { remove: () => void } {
  const data = new Map<string, string>();
  const storage = {
    get length() {
      return data.size;
    },
    key: (i: number) => [...data.keys()][i] ?? null,
    getItem: (k: string) => (data.has(k) ? data.get(k)! : null),
    setItem: (k: string, v: string) => void data.set(k, String(v)),
    removeItem: (k: string) => void data.delete(k),
    clear: () => data.clear(),
  };
  Object.defineProperty(globalThis, 'localStorage', { value: storage, configurable: true, writable: true });
  return { remove: () => delete (globalThis as any).localStorage };
}
