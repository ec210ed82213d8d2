// Named events with any number of listeners; a listener's failure stays its own.
import { ObservableV2 } from 'lib0/observable';

export type Listener = (arg?: unknown) => void;

/** Calls one listener; a failure is logged under the event's name and goes no further. */
export function tell<T>(name: string, listener: (arg: T) => void, arg: T): void {
  try {
    listener(arg);
  } catch (error) {
    console.error(`[qv] ${name} listener threw:`, error);
  }
}

/** lib0's observable (the one Yjs documents use) keeps the listeners. */
export class Events extends ObservableV2<Record<string, Listener>> {
  /** Returns the removal, where lib0 returns the listener. */
  on<T>(name: string, listener: (arg: T) => void): () => boolean {
    super.on(name, listener as Listener);
    return () => this._observers.get(name)!.delete(listener);
  }

  /** One argument, where lib0 takes a list; each listener is told on its own. */
  emit(name: string, arg?: unknown): void {
    for (const listener of [...(this._observers.get(name) ?? [])]) tell(name, listener, arg);
  }
}
