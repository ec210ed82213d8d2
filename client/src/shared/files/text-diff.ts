// Writing a new text into a shared text as one minimal replacement, never
// splitting a surrogate pair, in transactions of bounded size.
import type * as Y from 'yjs';

/** UTF-16 code units per inserted piece. */
export const WRITE_CHUNK_CHARS = 128 * 1024;

const isHigh = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLow = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

export interface DiffRange {
  start: number;
  oldEnd: number;
  newEnd: number;
}

/** old[start, oldEnd) is replaced by next[start, newEnd). (charCodeAt past either end is NaN, never a surrogate.) */
export function diffRange(old: string, next: string): DiffRange {
  let start = 0;
  let oldEnd = old.length;
  let newEnd = next.length;
  while (start < oldEnd && start < newEnd && old[start] === next[start]) start++;
  if (isHigh(old.charCodeAt(start - 1))) start--;
  while (oldEnd > start && newEnd > start && old[oldEnd - 1] === next[newEnd - 1]) {
    oldEnd--;
    newEnd--;
  }
  if (isLow(old.charCodeAt(oldEnd))) {
    oldEnd++;
    newEnd++;
  }
  return { start, oldEnd, newEnd };
}

/**
 * One delete, then inserts of at most WRITE_CHUNK_CHARS units each (a piece
 * that would end right after a high surrogate takes its low surrogate too,
 * one unit more), each its own transaction and so its own Yjs update. `old`
 * must be the text's current value.
 */
export function applyDiffChunked(text: Y.Text, old: string, next: string, origin?: unknown): void {
  const { start, oldEnd, newEnd } = diffRange(old, next);
  // A text not yet in a document has no transactions.
  const inTransaction = (run: () => void) => (text.doc ? text.doc.transact(run, origin) : run());
  if (oldEnd > start) inTransaction(() => text.delete(start, oldEnd - start));
  for (let at = start, end: number; at < newEnd; at = end) {
    end = Math.min(at + WRITE_CHUNK_CHARS, newEnd);
    if (end < newEnd && isHigh(next.charCodeAt(end - 1))) end++;
    inTransaction(() => text.insert(at, next.slice(at, end)));
  }
}

/** One delete and one insert, in the caller's transaction (the editor's restore). */
export function applyDiff(text: Y.Text, old: string, next: string): void {
  if (old === next) return;
  const { start, oldEnd, newEnd } = diffRange(old, next);
  if (oldEnd > start) text.delete(start, oldEnd - start);
  if (newEnd > start) text.insert(start, next.slice(start, newEnd));
}

/**
 * The whole text replaced in one transaction: nothing of the old one is kept
 * to diff against, so two replacements made at once on two devices end up
 * side by side, each whole, instead of merged character by character.
 */
export function replaceWholeText(text: Y.Text, next: string): void {
  const run = () => {
    if (text.length > 0) text.delete(0, text.length);
    if (next !== '') text.insert(0, next);
  };
  if (text.doc) text.doc.transact(run);
  else run();
}
