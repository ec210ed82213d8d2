// Who wrote each line of one version. Between two successive texts the
// changed span is what lies between their common prefix and common suffix;
// its units are credited to the frame's author. Each text is rebuilt from the
// items its transaction touched, the prefix and suffix are searched only
// beyond what that proves unchanged, and the per-unit authors live in one
// typed array moved in place, so thousands of frames over a large file stay
// fast.
import * as Y from 'yjs';
import { CONTENT_KEY, type BlamedLine, type OpenedFrame } from './frames.ts';

/** Author keys as small numbers; 0 is "no author". */
class AuthorTable {
  private readonly ids = new Map<string, number>();
  readonly keys: (string | null)[] = [null];

  id(author: string | null): number {
    if (author === null) return 0;
    let id = this.ids.get(author);
    if (id === undefined) {
      id = this.keys.length;
      this.ids.set(author, id);
      this.keys.push(author);
    }
    return id;
  }
}

/** One author id per UTF-16 unit of the current text. */
class UnitAuthors {
  private buffer = new Int32Array(1024);
  length = 0;

  /** Replaces `removed` units at p by `inserted` units of one author. */
  splice(p: number, removed: number, inserted: number, author: number): void {
    const next = this.length - removed + inserted;
    if (next > this.buffer.length) {
      const grown = new Int32Array(Math.max(next, this.buffer.length * 2));
      grown.set(this.buffer.subarray(0, this.length));
      this.buffer = grown;
    }
    this.buffer.copyWithin(p + inserted, p + removed, this.length);
    this.buffer.fill(author, p, p + inserted);
    this.length = next;
  }

  at(position: number): number {
    return position < this.length ? this.buffer[position] : 0;
  }
}

interface Change {
  text: string;
  /** Units at the start known to be equal in both texts. */
  sameHead: number;
  /** Units at the end known to be equal in both texts. */
  sameTail: number;
}

type Item = NonNullable<Y.Text['_start']>;

/** The clock each client had before the transaction, for the clients it added to. */
function freshClients(transaction: Y.Transaction): Map<number, number> {
  const fresh = new Map<number, number>();
  transaction.afterState.forEach((clock, client) => {
    const before = transaction.beforeState.get(client) ?? 0;
    if (clock > before) fresh.set(client, before);
  });
  return fresh;
}

/**
 * The new text from the items one transaction added or deleted, or null when
 * the text holds something other than characters. Must run inside the
 * transaction's observer: afterwards Yjs merges new items into old ones.
 * The loop is the hot path of blame: one pass over every item per frame.
 */
function changeOf(text: Y.Text, transaction: Y.Transaction, previous: string): Change | null {
  const fresh = freshClients(transaction);
  // Nearly every frame adds under one client: compare against it without a lookup.
  const [only] = fresh.size === 1 ? fresh : [[-1, 0]];
  const [onlyClient, onlyFrom] = only;
  const added = (item: Item) =>
    fresh.size === 1 ? item.id.client === onlyClient && item.id.clock >= onlyFrom : item.id.clock >= (fresh.get(item.id.client) ?? Infinity);
  const deletes = transaction.deleteSet;
  const removes = deletes.clients.size > 0;
  let oldPos = 0;
  let head = -1;
  let oldEnd = 0;
  let first: Item | null = null;
  let last: Item | null = null;
  for (let item = text._start; item !== null; item = item.right) {
    if (!item.countable) continue;
    let existed: boolean;
    if (item.deleted) {
      if (!removes || !Y.isDeleted(deletes, item.id)) continue;
      existed = !added(item);
      if (!existed) continue;
    } else {
      existed = !added(item);
      if (existed) {
        oldPos += item.length;
        continue;
      }
    }
    // Only changed items get here; anything unchanged was checked when it arrived.
    if (typeof (item.content as { str?: unknown }).str !== 'string') return null;
    if (head < 0) {
      head = oldPos;
      first = item;
    }
    if (existed) oldPos += item.length;
    oldEnd = oldPos;
    last = item;
  }
  if (oldPos !== previous.length) return null;
  if (first === null || last === null) return { text: previous, sameHead: previous.length, sameTail: 0 };
  const middle: string[] = [];
  for (let item: Item | null = first; item !== null; item = item.right) {
    if (item.countable && !item.deleted) middle.push((item.content as Y.ContentString).str);
    if (item === last) break;
  }
  const next = previous.slice(0, head) + middle.join('') + previous.slice(oldEnd);
  return { text: next, sameHead: head, sameTail: previous.length - oldEnd };
}

function commonEnds(previous: string, next: string, sameHead: number, sameTail: number): { p: number; q: number } {
  const shorter = Math.min(previous.length, next.length);
  let p = Math.min(sameHead, shorter);
  while (p < shorter && previous.charCodeAt(p) === next.charCodeAt(p)) p++;
  const limit = shorter - p;
  let q = Math.min(sameTail, limit);
  while (q < limit && previous.charCodeAt(previous.length - 1 - q) === next.charCodeAt(next.length - 1 - q)) q++;
  return { p, q };
}

function lineAuthors(text: string, units: UnitAuthors, table: AuthorTable): BlamedLine[] {
  const lines: BlamedLine[] = [];
  const counts = new Map<number, number>();
  let start = 0;
  for (const line of text.split('\n')) {
    counts.clear();
    // Map keeps first-appearance order, so a strict "more" lets the earliest win a tie.
    for (let i = 0; i < line.length; i++) {
      const id = units.at(start + i);
      counts.set(id, (counts.get(id) ?? 0) + 1);
    }
    let best = 0;
    let bestCount = 0;
    for (const [id, count] of counts) {
      if (count > bestCount) {
        best = id;
        bestCount = count;
      }
    }
    lines.push({ text: line, author: line.length === 0 ? null : table.keys[best] });
    start += line.length + 1;
  }
  return lines;
}

/** The lines of the version at seq, each credited to the author who owns most of its units. */
export function blameLines(frames: readonly OpenedFrame[], seq: number): BlamedLine[] {
  const doc = new Y.Doc();
  const text = doc.getText(CONTENT_KEY);
  const table = new AuthorTable();
  const units = new UnitAuthors();
  let previous = '';
  const seen: { change: Change | null; fired: boolean } = { change: null, fired: false };
  // Once something other than characters appears, every step reads the whole text.
  let plainText = true;
  const observer = (_event: Y.YTextEvent, transaction: Y.Transaction) => {
    seen.fired = true;
    seen.change = plainText ? changeOf(text, transaction, previous) : null;
  };
  text.observe(observer);
  try {
    for (const frame of frames) {
      if (frame.seq > seq) break;
      seen.fired = false;
      try {
        Y.applyUpdate(doc, frame.payload);
      } catch {
        continue;
      }
      if (!seen.fired) continue;
      let change = seen.change;
      if (change === null) {
        plainText = false;
        change = { text: text.toString(), sameHead: 0, sameTail: 0 };
      }
      const next = change.text;
      const { p, q } = commonEnds(previous, next, change.sameHead, change.sameTail);
      if (p === previous.length && p === next.length) continue;
      units.splice(p, previous.length - p - q, next.length - p - q, table.id(frame.author));
      previous = next;
    }
    return lineAuthors(previous, units, table);
  } finally {
    text.unobserve(observer);
    doc.destroy();
  }
}
