// What a workspace hub keeps across restarts of its connection: the meta
// document, workspace presence, outside-change listeners, the transfer
// counter and the 4405 verdict.
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';

export class HubCore {
  readonly doc = new Y.Doc();
  readonly awareness = new awarenessProtocol.Awareness(this.doc);
  readonly externalListeners = new Set<(path: string) => void>();
  private openListeners = new Set<(path: string) => void>();
  private runListeners = new Set<() => void>();
  syncDisabled = false;
  private xferId = 0;

  /** Increased before every frame is built, never reset. */
  nextXferId(): number {
    this.xferId += 1;
    return this.xferId;
  }

  onFileExternal(listener: (path: string) => void): () => void {
    this.externalListeners.add(listener);
    return () => {
      this.externalListeners.delete(listener);
    };
  }

  notifyExternal(path: string): void {
    for (const listener of [...this.externalListeners]) {
      try {
        listener(path);
      } catch {
        // One listener's failure must not hide the notice from the others.
      }
    }
  }

  /** Hears every file document a run opens, whoever asked for it. */
  onFileOpen(listener: (path: string) => void): () => void {
    this.openListeners.add(listener);
    return () => {
      this.openListeners.delete(listener);
    };
  }

  notifyFileOpened(path: string): void {
    for (const listener of [...this.openListeners]) {
      try {
        listener(path);
      } catch {
        // A listener's failure must not stop the file from opening.
      }
    }
  }

  /** Hears each new connection run: documents and follows of the last one are gone. */
  onRunStart(listener: () => void): () => void {
    this.runListeners.add(listener);
    return () => {
      this.runListeners.delete(listener);
    };
  }

  notifyRunStarted(): void {
    for (const listener of [...this.runListeners]) {
      try {
        listener();
      } catch {
        // As above.
      }
    }
  }

  destroy(): void {
    this.awareness.destroy();
    this.doc.destroy();
  }
}
