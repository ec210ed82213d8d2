// A frame's presence in one file: which awareness client ids it speaks for,
// so it can neither overwrite other people's cursors nor leave its own behind.
import * as decoding from 'lib0/decoding';
import type * as awarenessProtocol from 'y-protocols/awareness';
import { readSafeUint, readText } from '../../../shared/protocol/strict-decoding.ts';

/** The client ids an awareness update sets; throws when the update cannot be read. */
export function awarenessUpdateClients(update: Uint8Array): number[] {
  const d = decoding.createDecoder(update);
  const count = readSafeUint(d);
  const ids: number[] = [];
  for (let i = 0; i < count; i++) {
    ids.push(readSafeUint(d));
    readSafeUint(d);
    JSON.parse(readText(d));
  }
  if (d.pos !== update.length) throw new Error('trailing bytes after an awareness update');
  return ids;
}

export class FramePresence {
  /** Ids whose state currently came from the frame. */
  readonly controlled = new Set<number>();
  /** Every id the frame ever introduced: it may speak for them again. */
  private readonly owned = new Set<number>();
  readonly awareness: awarenessProtocol.Awareness;

  constructor(awareness: awarenessProtocol.Awareness) {
    this.awareness = awareness;
  }

  /** True when every id of the update is new to the awareness or the frame's own. */
  mayApply(ids: readonly number[]): boolean {
    return ids.every((id) => id !== this.awareness.clientID && (this.owned.has(id) || !this.awareness.meta.has(id)));
  }

  noteOwnChange(added: number[], updated: number[], removed: number[]): void {
    for (const id of [...added, ...updated]) {
      this.controlled.add(id);
      this.owned.add(id);
    }
    for (const id of removed) this.controlled.delete(id);
  }
}
