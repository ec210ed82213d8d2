// Named events with any number of listeners; a listener's failure stays its own.

export type Listener = (arg?: unknown) => void;

/** Calls one listener; a failure is logged under the event's name and goes no further. */
export function tell<T>(name: string, listener: (arg: T) => void, arg: T): void {
  try {
    listener(arg);
  } catch (error) {
    console.error(`[qv] ${name} listener threw:`, error);
  }
}

export class Events {
  readonly #listeners = new Map<string, Set<Listener>>();

  on<T>(name: string, listener: (arg: T) => void): () => boolean {
    let set = this.#listeners.get(name);
    if (!set) this.#listeners.set(name, (set = new Set()));
    set.add(listener as Listener);
    return () => set.delete(listener as Listener);
  }

  emit(name: string, arg?: unknown): void {
    for (const listener of [...(this.#listeners.get(name) ?? [])]) tell(name, listener, arg);
  }
}
