// A file's versions as one forward pass over its frames: each frame's change
// to the text, found the way blame defines it (the span between the common
// prefix and the common suffix of the texts before and after), recorded as a
// step that can be applied or taken back. Moving between versions then
// applies only the steps between them, and the pass itself costs about what
// a replay costs: a change is located from the items its transaction touched,
// whose positions come from a sparse set of items with known positions
// instead of a walk over the whole document.
import * as Y from 'yjs';
import { AuthoredText, type Removed } from './authoredText.ts';
import { CONTENT_KEY, type BlamedLine, type OpenedFrame } from './frames.ts';

/** Author keys as small numbers; 0 is "no author". */
export class AuthorTable {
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

/** One frame's change: at `pos`, `removed` gave way to `inserted` by `author`. */
export interface TextStep {
  pos: number;
  removed: Removed;
  inserted: string;
  author: number;
}

type Item = NonNullable<Y.Text['_start']>;

/** Where a transaction changed the text: from `head` to `oldEnd` of the old text, now `middle`. */
interface Located {
  head: number;
  oldEnd: number;
  middle: string;
}

/** Items per known position; a walk longer than a few spans asks for new ones. */
const ANCHOR_EVERY = 64;
const LONG_WALK = ANCHOR_EVERY * 8;
/** More changed items than this are located by one walk over the text. */
const MANY_CHANGES = 48;

function hasPending(doc: Y.Doc): boolean {
  return doc.store.pendingStructs !== null || doc.store.pendingDs !== null;
}

/**
 * Finds the changed span of each transaction on a text, in the coordinates of
 * the text before it. Must run in the text's observer: afterwards Yjs merges
 * the new items into old ones.
 */
class ChangeLocator {
  private anchors = new Map<Item, number>();
  private readonly text: Y.Text;
  rebuildWanted = true;

  constructor(text: Y.Text) {
    this.text = text;
  }

  /** Known positions every so many items, for the text as it is now (after a transaction). */
  rebuild(): void {
    this.anchors.clear();
    let pos = 0;
    let count = 0;
    for (let item = this.text._start; item !== null; item = item.right) {
      if (count++ % ANCHOR_EVERY === 0) this.anchors.set(item, pos);
      if (item.countable && !item.deleted) pos += item.length;
    }
    this.rebuildWanted = false;
  }

  /** The change of one transaction, or null when the text holds something other than characters. */
  locate(transaction: Y.Transaction, doc: Y.Doc): Located | 'none' | null {
    const fresh = new Map<number, number>();
    transaction.afterState.forEach((clock, client) => {
      const before = transaction.beforeState.get(client) ?? 0;
      if (clock > before) fresh.set(client, before);
    });
    const added = (item: Item) => item.id.clock >= (fresh.get(item.id.client) ?? Infinity);
    const changed: Item[] = [];
    for (const [client, before] of fresh) {
      const structs = doc.store.clients.get(client);
      if (!structs) continue;
      for (let i = Y.findIndexSS(structs, before); i < structs.length; i++) {
        const struct = structs[i];
        if (struct instanceof Y.Item && struct.parent === this.text && !struct.deleted && struct.countable) changed.push(struct);
      }
    }
    const deletedNow = new Set<Item>();
    Y.iterateDeletedStructs(transaction, transaction.deleteSet, (struct) => {
      if (struct instanceof Y.Item && struct.parent === this.text && struct.countable && !added(struct)) {
        deletedNow.add(struct);
        changed.push(struct);
      }
    });
    if (changed.length === 0) return 'none';
    for (const item of changed) if (typeof (item.content as { str?: unknown }).str !== 'string') return null;

    const oldLength = (item: Item) => (item.countable && !added(item) && (!item.deleted || deletedNow.has(item)) ? item.length : 0);
    const newText = (item: Item) => (item.countable && !item.deleted ? (item.content as Y.ContentString).str : '');
    if (changed.length > MANY_CHANGES) return this.walkAll(new Set(changed), oldLength, newText);

    // The leftmost changed item: least position, and first in the list among equals.
    let head = Infinity;
    let first: Item = changed[0];
    let ties = 0;
    for (const item of changed) {
      const pos = this.positionOf(item, oldLength);
      if (pos < head) {
        head = pos;
        first = item;
        ties = 1;
      } else if (pos === head) ties++;
    }
    if (ties > 1) {
      const tied = new Set(changed);
      let seen = 1;
      for (let item = first.left; item !== null && seen < ties && oldLength(item) === 0; item = item.left) {
        if (tied.has(item)) {
          first = item;
          seen++;
        }
      }
    }
    // From there to the last changed item, collecting the new text.
    const pending = new Set(changed);
    const middle: string[] = [];
    let oldEnd = head;
    for (let item: Item | null = first; item !== null && pending.size > 0; item = item.right) {
      pending.delete(item);
      oldEnd += oldLength(item);
      const piece = newText(item);
      if (piece) middle.push(piece);
    }
    if (pending.size > 0) return null;
    return { head, oldEnd, middle: middle.join('') };
  }

  /** Where `item` starts in the old text: the nearest known position to its left, plus what lies between. */
  private positionOf(item: Item, oldLength: (item: Item) => number): number {
    let pos = 0;
    let steps = 0;
    for (let at = item.left; at !== null; at = at.left) {
      const known = this.anchors.get(at);
      if (known !== undefined) return known + oldLength(at) + pos;
      pos += oldLength(at);
      if (++steps > LONG_WALK) this.rebuildWanted = true;
    }
    return pos;
  }

  /** A change of many items: one walk over the whole text. */
  private walkAll(changed: Set<Item>, oldLength: (item: Item) => number, newText: (item: Item) => string): Located | null {
    let pos = 0;
    let head = -1;
    let oldEnd = 0;
    const middle: string[] = [];
    let left = changed.size;
    for (let item = this.text._start; item !== null && left > 0; item = item.right) {
      const inChange = changed.has(item);
      if (head < 0 && !inChange) {
        pos += oldLength(item);
        continue;
      }
      if (head < 0) head = pos;
      if (inChange) left--;
      pos += oldLength(item);
      oldEnd = pos;
      const piece = newText(item);
      if (piece) middle.push(piece);
    }
    if (left > 0 || head < 0) return null;
    this.rebuildWanted = true;
    return { head, oldEnd, middle: middle.join('') };
  }

  /** Known positions after a change: those before it stay, those after it move, those within it go. */
  shift(head: number, oldEnd: number, delta: number): void {
    if (delta === 0 && head === oldEnd) return;
    for (const [item, pos] of this.anchors) {
      if (pos < head) continue;
      if (pos > oldEnd) this.anchors.set(item, pos + delta);
      else this.anchors.delete(item);
    }
  }
}

/** The texts around a change: `previous`, and the text after it as pieces of it and the new middle. */
function commonEnds(previous: AuthoredText, located: Located): { p: number; q: number; nextLength: number; next: (from: number, to: number) => string } {
  const { head, oldEnd, middle } = located;
  const prevLength = previous.length;
  const delta = middle.length - (oldEnd - head);
  const nextLength = prevLength + delta;
  const nextCode = (i: number) => (i < head ? previous.charCodeAt(i) : i < head + middle.length ? middle.charCodeAt(i - head) : previous.charCodeAt(i - delta));
  const shorter = Math.min(prevLength, nextLength);
  let p = Math.min(head, shorter);
  while (p < shorter && previous.charCodeAt(p) === nextCode(p)) p++;
  const limit = shorter - p;
  let q = Math.min(prevLength - oldEnd, limit);
  while (q < limit && previous.charCodeAt(prevLength - 1 - q) === nextCode(nextLength - 1 - q)) q++;
  const next = (from: number, to: number) => {
    const parts: string[] = [];
    if (from < head) parts.push(previous.slice(from, Math.min(to, head)));
    const a = Math.max(from, head);
    const b = Math.min(to, head + middle.length);
    if (a < b) parts.push(middle.slice(a - head, b - head));
    if (to > head + middle.length) parts.push(previous.slice(Math.max(from, head + middle.length) - delta, to - delta));
    return parts.join('');
  };
  return { p, q, nextLength, next };
}

/**
 * The forward pass over a file's frames: `advance` takes frames in order
 * (so a long history can be built a slice at a time), recording each frame's
 * step, whether the version it makes is incomplete, and the text after it.
 */
export class TextHistory {
  readonly authors = new AuthorTable();
  /** One entry per frame: its step, or null when it changed nothing. */
  readonly steps: (TextStep | null)[] = [];
  /** One entry per frame: the version it makes misses frames underneath it. */
  readonly incomplete: boolean[] = [];
  /** The text, and its authors, after the frames taken so far. */
  readonly current = new AuthoredText();

  private readonly frames: readonly OpenedFrame[];
  private readonly doc = new Y.Doc();
  private readonly ytext = this.doc.getText(CONTENT_KEY);
  private readonly locator = new ChangeLocator(this.ytext);
  private seen: { fired: boolean; located: Located | 'none' | null } = { fired: false, located: null };
  private broken = false;
  private plainText = true;
  private disposed = false;

  constructor(frames: readonly OpenedFrame[]) {
    this.frames = frames;
    this.ytext.observe((_event, transaction) => {
      this.seen.fired = true;
      this.seen.located = this.plainText ? this.locator.locate(transaction, this.doc) : null;
    });
  }

  get done(): boolean {
    return this.steps.length >= this.frames.length;
  }

  /** Takes frames up to index `last` (inclusive), or until `deadline` (a performance.now() time) passes. */
  advance(last = this.frames.length - 1, deadline = Infinity): void {
    while (this.steps.length <= last && this.steps.length < this.frames.length) {
      this.take(this.frames[this.steps.length]);
      if ((this.steps.length & 63) === 0 && performance.now() > deadline) return;
    }
    if (this.done) this.dispose();
  }

  /** Drops the document the pass used; the steps stay. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.doc.destroy();
  }

  private take(frame: OpenedFrame): void {
    this.seen.fired = false;
    this.seen.located = null;
    try {
      Y.applyUpdate(this.doc, frame.payload);
    } catch {
      this.broken = true;
    }
    this.incomplete.push(this.broken || hasPending(this.doc));
    const seen = this.seen as { fired: boolean; located: Located | 'none' | null };
    if (!seen.fired || seen.located === 'none') {
      this.steps.push(null);
      return;
    }
    let located = seen.located;
    if (located === null) {
      // Something other than characters: compare whole texts from here on.
      this.plainText = false;
      const whole = this.ytext.toString();
      located = { head: 0, oldEnd: this.current.length, middle: whole };
    }
    const { p, q, nextLength, next } = commonEnds(this.current, located);
    const removedLength = this.current.length - p - q;
    if (removedLength === 0 && nextLength === this.current.length) {
      this.steps.push(null);
    } else {
      const inserted = next(p, nextLength - q);
      const author = this.authors.id(frame.author);
      const removed = this.current.splice(p, removedLength, inserted, author);
      this.steps.push({ pos: p, removed, inserted, author });
    }
    if (this.plainText) {
      this.locator.shift(located.head, located.oldEnd, located.middle.length - (located.oldEnd - located.head));
      if (this.locator.rebuildWanted) this.locator.rebuild();
    }
  }
}

/** The lines of a text, each credited to the author who owns most of its units (the earliest on a tie). */
export function lineAuthors(text: string, units: Int32Array, table: AuthorTable): BlamedLine[] {
  const lines: BlamedLine[] = [];
  const counts = new Map<number, number>();
  let start = 0;
  for (const line of text.split('\n')) {
    counts.clear();
    // Map keeps first-appearance order, so a strict "more" lets the earliest win a tie.
    for (let i = 0; i < line.length; i++) {
      const id = start + i < units.length ? units[start + i] : 0;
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
