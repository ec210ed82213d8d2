import { describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { applyDiff, applyDiffChunked, diffRange, replaceWholeText, WRITE_CHUNK_CHARS } from './text-diff.ts';

function textOf(initial: string): { doc: Y.Doc; text: Y.Text } {
  const doc = new Y.Doc();
  const text = doc.getText('content');
  text.insert(0, initial);
  return { doc, text };
}

/** Records each transaction's inserted and deleted lengths, and its origin. */
function recordOps(doc: Y.Doc): { ops: { insert: number; delete: number; origin: unknown }[] } {
  const rec = { ops: [] as { insert: number; delete: number; origin: unknown }[] };
  doc.getText('content').observe((event, tr) => {
    let insert = 0;
    let del = 0;
    for (const d of event.delta) {
      if (typeof d.insert === 'string') insert += d.insert.length;
      if (d.delete) del += d.delete;
    }
    rec.ops.push({ insert, delete: del, origin: tr.origin });
  });
  return rec;
}

describe('diffRange', () => {
  it.each([
    ['same', 'abc', 'abc', { start: 3, oldEnd: 3, newEnd: 3 }],
    ['insert in middle', 'abef', 'abcdef', { start: 2, oldEnd: 2, newEnd: 4 }],
    ['delete in middle', 'abXYef', 'abef', { start: 2, oldEnd: 4, newEnd: 2 }],
    ['replace', 'abXYef', 'abcdef', { start: 2, oldEnd: 4, newEnd: 4 }],
    ['from empty', '', 'abc', { start: 0, oldEnd: 0, newEnd: 3 }],
    ['to empty', 'abc', '', { start: 0, oldEnd: 3, newEnd: 0 }],
    ['repeated letters', 'aaa', 'aaaa', { start: 3, oldEnd: 3, newEnd: 4 }],
    ['final emoji differs in its low surrogate', 'a\u{1F600}', 'a\u{1F601}', { start: 1, oldEnd: 3, newEnd: 3 }],
    ['emoji differs in its high surrogate', '\uD83D\uDE00', '\uD83E\uDE00', { start: 0, oldEnd: 2, newEnd: 2 }],
    ['emoji appended after the same emoji', 'x\u{1F600}', 'x\u{1F600}\u{1F600}', { start: 3, oldEnd: 3, newEnd: 5 }],
  ])('%s', (_, old, next, want) => {
    const r = diffRange(old, next);
    expect(r).toEqual(want);
    expect(old.slice(0, r.start) + next.slice(r.start, r.newEnd) + old.slice(r.oldEnd)).toBe(next);
  });
});

describe('applyDiffChunked', () => {
  it('inserts 300,000 units as pieces of 131,072, 131,072 and 37,856', () => {
    const { doc, text } = textOf('');
    const rec = recordOps(doc);
    const big = 'x'.repeat(300_000);
    applyDiffChunked(text, '', big, 'disk');
    expect(rec.ops.map((o) => o.insert)).toEqual([131_072, 131_072, 37_856]);
    expect(rec.ops.every((o) => o.origin === 'disk')).toBe(true);
    expect(text.toString()).toBe(big);
  });

  it('takes the low surrogate into a piece that would end right after its high surrogate', () => {
    const { doc, text } = textOf('');
    const rec = recordOps(doc);
    const next = 'a'.repeat(WRITE_CHUNK_CHARS - 1) + '\u{1F600}' + 'b';
    applyDiffChunked(text, '', next);
    expect(rec.ops.map((o) => o.insert)).toEqual([WRITE_CHUNK_CHARS + 1, 1]);
    expect(text.toString()).toBe(next);
  });

  it('keeps an emoji straddling the 131,072 boundary of a 300,000-unit insertion whole', () => {
    const { doc, text } = textOf('');
    const inserted: string[] = [];
    doc.getText('content').observe((event) => {
      for (const d of event.delta) if (typeof d.insert === 'string') inserted.push(d.insert);
    });
    const next = 'a'.repeat(131_071) + '\u{1F600}' + 'b'.repeat(300_000 - 131_073);
    expect(next.length).toBe(300_000);
    applyDiffChunked(text, '', next);
    expect(inserted.map((piece) => piece.length)).toEqual([131_073, 131_072, 37_855]);
    expect(inserted[0].endsWith('\u{1F600}')).toBe(true);
    expect(inserted.every((piece) => !/[\uD800-\uDBFF]$|^[\uDC00-\uDFFF]/.test(piece))).toBe(true);
    expect(text.toString()).toBe(next);
  });

  it('deletes the old range in one transaction before inserting', () => {
    const { doc, text } = textOf('abXYef');
    const rec = recordOps(doc);
    applyDiffChunked(text, 'abXYef', 'abcdef', 'o');
    expect(rec.ops).toEqual([{ insert: 0, delete: 2, origin: 'o' }, { insert: 2, delete: 0, origin: 'o' }]);
    expect(text.toString()).toBe('abcdef');
  });

  it('does nothing when the texts are equal', () => {
    const { doc, text } = textOf('same');
    const rec = recordOps(doc);
    applyDiffChunked(text, 'same', 'same');
    expect(rec.ops).toEqual([]);
  });

  it('works on a text not yet in a document', () => {
    const text = new Y.Text();
    applyDiffChunked(text, '', 'hello');
    const doc = new Y.Doc();
    doc.getMap('m').set('t', text);
    expect(text.toString()).toBe('hello');
  });

  it('reproduces the target for random edits, surrogate pairs included', () => {
    let seed = 12345;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    const alphabet = ['a', 'b', '\n', 'é', '\u{1F600}', '\u{1F601}', '\u{20000}'];
    const randomText = (len: number) => Array.from({ length: len }, () => alphabet[rand(alphabet.length)]).join('');
    const { doc, text } = textOf('');
    const peer = new Y.Doc();
    doc.on('update', (u: Uint8Array) => Y.applyUpdate(peer, u));
    let current = '';
    for (let round = 0; round < 300; round++) {
      const chars = Array.from(current);
      const at = rand(chars.length + 1);
      const cut = rand(Math.min(5, chars.length - at) + 1);
      const next = [...chars.slice(0, at), randomText(rand(6)), ...chars.slice(at + cut)].join('');
      applyDiffChunked(text, current, next);
      expect(text.toString()).toBe(next);
      current = next;
    }
    expect(peer.getText('content').toString()).toBe(current);
    expect(current.length).toBeGreaterThan(0);
  });
});

describe('applyDiff', () => {
  it('restores abcdef over abXYef by deleting XY and inserting cd only', () => {
    const { doc, text } = textOf('abXYef');
    const rec = recordOps(doc);
    doc.transact(() => applyDiff(text, 'abXYef', 'abcdef'));
    expect(rec.ops).toEqual([{ insert: 2, delete: 2, origin: null }]);
    expect(text.toString()).toBe('abcdef');
  });
});

describe('replaceWholeText', () => {
  /** Two copies of one text, each given its own new text, then each given the other's update. */
  function concurrently(write: (text: Y.Text, next: string) => void): string {
    const base = textOf('{"hash":"aaaa","at":"1"}');
    const copies = [new Y.Doc(), new Y.Doc()];
    for (const doc of copies) Y.applyUpdate(doc, Y.encodeStateAsUpdate(base.doc));
    const before = copies.map((doc) => Y.encodeStateVector(doc));
    write(copies[0].getText('content'), '{"hash":"bbbb","at":"2"}');
    write(copies[1].getText('content'), '{"hash":"cccc","at":"3"}');
    const updates = copies.map((doc, i) => Y.encodeStateAsUpdate(doc, before[i]));
    Y.applyUpdate(copies[0], updates[1]);
    Y.applyUpdate(copies[1], updates[0]);
    expect(copies[0].getText('content').toString()).toBe(copies[1].getText('content').toString());
    return copies[0].getText('content').toString();
  }

  it('keeps two replacements made at once whole, side by side, where a diff merges them character by character', () => {
    const sideBySide = [
      '{"hash":"bbbb","at":"2"}{"hash":"cccc","at":"3"}', '{"hash":"cccc","at":"3"}{"hash":"bbbb","at":"2"}',
    ];
    expect(sideBySide).toContain(concurrently(replaceWholeText));
    // A diff keeps what both left alone and merges the rest into a text that is neither.
    const merged = concurrently((text, next) => applyDiffChunked(text, text.toString(), next));
    expect([...sideBySide, '{"hash":"bbbb","at":"2"}', '{"hash":"cccc","at":"3"}']).not.toContain(merged);
  });

  it('is one transaction, and an empty text empties the file', () => {
    const { doc, text } = textOf('old');
    const rec = recordOps(doc);
    replaceWholeText(text, 'new');
    replaceWholeText(text, '');
    expect(rec.ops.map((o) => [o.insert, o.delete])).toEqual([[3, 3], [0, 3]]);
    expect(text.toString()).toBe('');
  });
});
