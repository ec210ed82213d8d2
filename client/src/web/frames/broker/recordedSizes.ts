// Keeps a file's recorded size in step with the text a frame writes. Only the
// frame's own applied writes ask for a refresh, and the size is written once
// the hub's copy has caught up: a copy still loading would record a size the
// file does not have.
import * as Y from 'yjs';
import { byteLength } from '../../../shared/files/text-format.ts';
import { fileMetaMap, patchFileMeta } from '../../../shared/files/workspace-meta.ts';

export const SIZE_REFRESH_MS = 250;

interface Pending {
  text: Y.Text;
  timer: ReturnType<typeof setTimeout> | null;
}

export interface RecordedSizesOptions {
  meta: Y.Doc;
  whenCaughtUp: (path: string) => Promise<void>;
  delayMs?: number;
}

function recordedSize(meta: Y.Doc, path: string): number | undefined {
  const entry = fileMetaMap(meta).get(path);
  const size = entry instanceof Y.Map ? entry.get('sizeBytes') : undefined;
  return typeof size === 'number' ? size : undefined;
}

export class RecordedSizes {
  private readonly pending = new Map<string, Pending>();
  private readonly options: RecordedSizesOptions;

  constructor(options: RecordedSizesOptions) {
    this.options = options;
  }

  /** A write of the frame landed in this text; refreshes asked for while one is pending are absorbed. */
  request(path: string, text: Y.Text): void {
    if (this.pending.has(path)) return;
    const pending: Pending = { text, timer: null };
    this.pending.set(path, pending);
    if (recordedSize(this.options.meta, path) === undefined) {
      this.finish(path, pending);
      return;
    }
    pending.timer = setTimeout(() => this.finish(path, pending), this.options.delayMs ?? SIZE_REFRESH_MS);
  }

  private finish(path: string, pending: Pending): void {
    pending.timer = null;
    void this.options.whenCaughtUp(path).then(
      () => this.write(path, pending),
      () => this.write(path, pending),
    );
  }

  private write(path: string, pending: Pending): void {
    if (this.pending.get(path) === pending) this.pending.delete(path);
    const { meta } = this.options;
    const doc = pending.text.doc;
    if (!doc || doc.isDestroyed) return;
    // A file deleted meanwhile stays deleted.
    if (!(fileMetaMap(meta).get(path) instanceof Y.Map)) return;
    const size = byteLength(pending.text.toString());
    const recorded = recordedSize(meta, path);
    if (recorded === undefined ? size === 0 : recorded === size) return;
    patchFileMeta(meta, path, { sizeBytes: size });
  }

  /** Pending refreshes are written now, each once its copy has caught up. */
  flush(): void {
    for (const [path, pending] of [...this.pending]) {
      if (pending.timer === null) continue;
      clearTimeout(pending.timer);
      this.finish(path, pending);
    }
  }
}
