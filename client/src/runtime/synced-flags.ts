// "Has this document had its first full sync yet?", as a promise made on first
// demand and resolved once.

export interface SyncedFlag {
  promise: Promise<void>;
  resolve: () => void;
  done: boolean;
}

export function syncedFlag(): SyncedFlag {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  const flag: SyncedFlag = {
    promise,
    done: false,
    resolve: () => {
      flag.done = true;
      resolve();
    },
  };
  return flag;
}

export class SyncedFlags {
  readonly #flags = new Map<string, SyncedFlag>();

  get(path: string): SyncedFlag {
    let flag = this.#flags.get(path);
    if (!flag) this.#flags.set(path, (flag = syncedFlag()));
    return flag;
  }

  mark(path: string): void {
    this.get(path).resolve();
  }

  isDone(path: string): boolean {
    return this.#flags.get(path)?.done ?? false;
  }

  forget(path: string): void {
    this.#flags.delete(path);
  }

  clear(): void {
    this.#flags.clear();
  }
}
