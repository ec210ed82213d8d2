// Hand-built file histories: each edit is one transaction of a document and
// becomes one frame credited to the given author.
import * as Y from 'yjs';
import { CONTENT_KEY, type BlamedLine, type OpenedFrame } from './frames.ts';

export class FrameLog {
  readonly frames: OpenedFrame[] = [];
  readonly doc = new Y.Doc();
  private seq = 0;
  private captured: Uint8Array | null = null;

  constructor(firstSeq = 1) {
    this.seq = firstSeq - 1;
    this.doc.on('update', (update: Uint8Array) => {
      this.captured = update;
    });
  }

  get text(): Y.Text {
    return this.doc.getText(CONTENT_KEY);
  }

  edit(author: string | null, change: (text: Y.Text) => void, at?: string): OpenedFrame {
    this.captured = null;
    this.doc.transact(() => change(this.text));
    if (!this.captured) throw new Error('the edit changed nothing');
    return this.push({ payload: this.captured, author, isSnapshot: false, at });
  }

  insert(author: string | null, index: number, text: string): OpenedFrame {
    return this.edit(author, (t) => t.insert(index, text));
  }

  remove(author: string | null, index: number, length: number): OpenedFrame {
    return this.edit(author, (t) => t.delete(index, length));
  }

  snapshot(author: string | null): OpenedFrame {
    return this.push({ payload: Y.encodeStateAsUpdate(this.doc), author, isSnapshot: true });
  }

  private push(frame: Omit<OpenedFrame, 'seq'>): OpenedFrame {
    const full = { ...frame, seq: ++this.seq };
    this.frames.push(full);
    return full;
  }
}

/**
 * The blame algorithm exactly as described, with whole texts and a plain
 * array: the oracle for the fast one. With `splices` the array is changed in
 * place, the fair baseline for timing; without, it is rebuilt each frame.
 */
export function referenceBlame(frames: readonly OpenedFrame[], seq: number, { splices = false } = {}): BlamedLine[] {
  const doc = new Y.Doc();
  let previous = '';
  let authors: (string | null)[] = [];
  for (const frame of frames) {
    if (frame.seq > seq) break;
    Y.applyUpdate(doc, frame.payload);
    const next = doc.getText(CONTENT_KEY).toString();
    if (next === previous) continue;
    let p = 0;
    while (p < previous.length && p < next.length && previous[p] === next[p]) p++;
    let q = 0;
    const limit = Math.min(previous.length - p, next.length - p);
    while (q < limit && previous[previous.length - 1 - q] === next[next.length - 1 - q]) q++;
    const removed = previous.length - p - q;
    const inserted = next.length - p - q;
    if (splices) authors.splice(p, removed, ...new Array<string | null>(inserted).fill(frame.author));
    else authors = [...authors.slice(0, p), ...new Array(inserted).fill(frame.author), ...authors.slice(p + removed)];
    previous = next;
  }
  doc.destroy();
  const out: BlamedLine[] = [];
  let position = 0;
  for (const line of previous.split('\n')) {
    const counts = new Map<string | null, number>();
    for (let i = 0; i < line.length; i++) {
      const a = authors[position + i] ?? null;
      counts.set(a, (counts.get(a) ?? 0) + 1);
    }
    let best: string | null = null;
    let bestCount = 0;
    for (const [a, c] of counts) if (c > bestCount) [best, bestCount] = [a, c];
    out.push({ text: line, author: line.length === 0 ? null : best });
    position += line.length + 1;
  }
  return out;
}
