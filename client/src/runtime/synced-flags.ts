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
