// Whether a ciphertext the relay will see carries plaintext. A whole-text
// search alone misses an edit in a long document, so the text inserted by the
// update itself is looked for too, once it is long enough to be meaningful.
import type * as Y from 'yjs';

/** Shorter insertions match random ciphertext bytes too easily to count. */
export const MIN_LEAK_PROBE_BYTES = 8;

const utf8 = (text: string) => new TextEncoder().encode(text);

export function containsBytes(haystack: Uint8Array, needle: Uint8Array): boolean {
  if (needle.length === 0 || needle.length > haystack.length) return false;
  const first = needle[0];
  const last = haystack.length - needle.length;
  outer: for (let i = 0; i <= last; i++) {
    if (haystack[i] !== first) continue;
    for (let j = 1; j < needle.length; j++) if (haystack[i + j] !== needle[j]) continue outer;
    return true;
  }
  return false;
}

/** The runs of text one transaction inserted into a Y.Text. */
export function insertedRuns(event: Y.YTextEvent): string[] {
  const runs: string[] = [];
  for (const op of event.delta) if (typeof op.insert === 'string') runs.push(op.insert);
  return runs;
}

/** True when the whole text or any long enough inserted run appears in the ciphertext. */
export function plaintextLeak(ciphertext: Uint8Array, wholeText: string, inserted: string[]): boolean {
  if (wholeText !== '' && containsBytes(ciphertext, utf8(wholeText))) return true;
  return inserted.some((run) => {
    const bytes = utf8(run);
    return bytes.length >= MIN_LEAK_PROBE_BYTES && containsBytes(ciphertext, bytes);
  });
}
