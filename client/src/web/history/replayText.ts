// Replaying a file's frames into a fresh document, up to one version.
import * as Y from 'yjs';
import { CONTENT_KEY, type OpenedFrame } from './frames.ts';

export interface Replay {
  text: string;
  /**
   * Some update could not be integrated because an earlier one is missing
   * (pruned by the service or unreadable here): the text is not that version.
   */
  incomplete: boolean;
}

function hasPending(doc: Y.Doc): boolean {
  return doc.store.pendingStructs !== null || doc.store.pendingDs !== null;
}

/** Applies every frame up to seq; a payload that does not decode counts as missing. */
export function replay(frames: readonly OpenedFrame[], seq: number): Replay {
  const doc = new Y.Doc();
  let broken = false;
  try {
    for (const frame of frames) {
      if (frame.seq > seq) break;
      try {
        Y.applyUpdate(doc, frame.payload);
      } catch {
        broken = true;
      }
    }
    return { text: doc.getText(CONTENT_KEY).toString(), incomplete: broken || hasPending(doc) };
  } finally {
    doc.destroy();
  }
}

/** The text of the file after every frame up to seq. */
export function replayText(frames: readonly OpenedFrame[], seq: number): string {
  return replay(frames, seq).text;
}
