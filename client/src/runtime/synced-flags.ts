// "Has this document had its first full sync yet?", as a promise made on first
// demand and resolved once.

export interface SyncedFlag {
  promise: Promise<void>;
  resolve: () => void;
}

export function syncedFlag(): SyncedFlag {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

/** One flag per path. */
export function syncedFlags() {
  const flags = new Map<string, SyncedFlag>();
  const get = (path: string): SyncedFlag => {
    let flag = flags.get(path);
    if (!flag) flags.set(path, (flag = syncedFlag()));
    return flag;
  };
  return {
    get,
    mark: (path: string) => get(path).resolve(),
    forget: (path: string) => flags.delete(path),
    clear: () => flags.clear(),
  };
}
