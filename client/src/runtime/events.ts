// Named events with any number of listeners; a listener's failure stays its own.

export type Listener = (arg?: unknown) => void;

export class Events {
  readonly #listeners = new Map<string, Set<Listener>>();

  on(name: string, listener: Listener): () => void {
    let set = this.#listeners.get(name);
    if (!set) this.#listeners.set(name, (set = new Set()));
    set.add(listener);
    return () => set.delete(listener);
  }

  emit(name: string, arg?: unknown): void {
    for (const listener of [...(this.#listeners.get(name) ?? [])]) {
      try {
        listener(arg);
      } catch (error) {
        console.error(`[qv] ${name} listener threw:`, error);
      }
    }
  }
}
