// What a workspace hub keeps across restarts of its connection: the meta
// document, workspace presence, outside-change, file-open and run listeners,
// the transfer counter and the 4405 verdict.
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';

/** Listeners told in turn; one listener's failure does not keep the news from the others. */
class Listeners<Args extends unknown[]> {
  private listeners = new Set<(...args: Args) => void>();

  add(listener: (...args: Args) => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  notify(...args: Args): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(...args);
      } catch {
        // Told to the others all the same.
      }
    }
  }
}

export class HubCore {
  readonly doc = new Y.Doc();
  readonly awareness = new awarenessProtocol.Awareness(this.doc);
  syncDisabled = false;
  private xferId = 0;
  private external = new Listeners<[string]>();
  private opened = new Listeners<[string]>();
  private runs = new Listeners<[]>();

  /** Increased before every frame is built, never reset. */
  nextXferId(): number {
    this.xferId += 1;
    return this.xferId;
  }

  onFileExternal(listener: (path: string) => void): () => void {
    return this.external.add(listener);
  }

  notifyExternal(path: string): void {
    this.external.notify(path);
  }

  /** Hears every file document a run opens, whoever asked for it. */
  onFileOpen(listener: (path: string) => void): () => void {
    return this.opened.add(listener);
  }

  notifyFileOpened(path: string): void {
    this.opened.notify(path);
  }

  /** Hears each new connection run: documents and follows of the last one are gone. */
  onRunStart(listener: () => void): () => void {
    return this.runs.add(listener);
  }

  notifyRunStarted(): void {
    this.runs.notify();
  }

  destroy(): void {
    this.awareness.destroy();
    this.doc.destroy();
  }
}
