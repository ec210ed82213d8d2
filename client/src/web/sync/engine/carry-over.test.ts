import { describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { fileMetaMap, patchFileMeta } from '../../../shared/files/workspace-meta.ts';
import { entryItemOf, raisedByRemote, replacedKnowingly, unknownToRelay } from './carry-over.ts';

function docOf(client: number, text: string): Y.Doc {
  const doc = new Y.Doc();
  doc.clientID = client;
  doc.getText('content').insert(0, text);
  return doc;
}

function textOf(update: Uint8Array | null): string | null {
  if (!update) return null;
  const doc = new Y.Doc();
  Y.applyUpdate(doc, update);
  return doc.getText('content').toString();
}

describe('what of an earlier file moves on', () => {
  it('is the whole state when the relay is known to hold nothing, and nothing for an empty document', () => {
    const doc = docOf(1, 'typed on a plane');
    const whole = unknownToRelay(doc, null)!;
    expect(textOf(whole)).toBe('typed on a plane');
    // The same items: carried twice, the text is there once.
    const target = docOf(2, '[b]');
    Y.applyUpdate(target, whole);
    Y.applyUpdate(target, unknownToRelay(doc, null)!);
    expect(target.getText('content').toString().split('typed on a plane')).toHaveLength(2);
    expect(unknownToRelay(new Y.Doc(), null)).toBeNull();
  });

  it.each([
    ['typed at the end', (t: Y.Text) => t.insert(t.length, '[end]'), '[end]'],
    ['typed in two places, kept apart', (t: Y.Text) => {
      t.insert(0, '[start]');
      t.insert(t.length, '[end]');
    }, '[start]\n[end]'],
    ['typed and deleted again', (t: Y.Text) => {
      t.insert(t.length, '[gone]');
      t.delete(t.length - 6, 6);
    }, null],
    ['only deleted from the base', (t: Y.Text) => t.delete(0, 4), null],
    ['typed into the middle of the base', (t: Y.Text) => t.insert(4, 'XY'), 'XY'],
  ])('is only the text typed beyond the known state when %s', (_, edit, want) => {
    const doc = docOf(1, 'base line\n');
    const known = Y.encodeStateVector(doc);
    // Typed in a later session: another client id on the same document.
    const later = new Y.Doc();
    later.clientID = 7;
    Y.applyUpdate(later, Y.encodeStateAsUpdate(doc));
    edit(later.getText('content'));
    expect(textOf(unknownToRelay(later, known))).toBe(want);
  });

  it('takes only the unknown end of an item whose start the relay holds', () => {
    const doc = docOf(1, 'base');
    const known = Y.encodeStateVector(doc);
    doc.getText('content').insert(4, ' more');
    // One item "base more" once merged; its first four units are known.
    expect(textOf(unknownToRelay(doc, known))).toBe(' more');
  });
});

describe('frames from the relay', () => {
  it('raise the known state of a client only when what came before was known', () => {
    const known = Y.encodeStateVector(new Map([[1, 5], [2, 3]]));
    const raised = raisedByRemote(known, new Map([[1, 5], [2, 8], [3, 0]]), new Map([[1, 9], [2, 12], [3, 4]]));
    // Client 2 had 3..8 that the relay is not known to hold: it stays.
    expect(Y.decodeStateVector(raised!)).toEqual(new Map([[1, 9], [2, 3], [3, 4]]));
    expect(raisedByRemote(known, new Map([[2, 8]]), new Map([[2, 12]]))).toBeNull();
  });
});

describe('an entry replaced knowingly or by a race', () => {
  function meta(client: number): Y.Doc {
    const doc = new Y.Doc();
    doc.clientID = client;
    return doc;
  }
  const sync = (from: Y.Doc, to: Y.Doc) => Y.applyUpdate(to, Y.encodeStateAsUpdate(from, Y.encodeStateVector(to)));

  it('tells a concurrent create of the path from a delete and re-create, and a later overwrite', () => {
    const a = meta(1);
    const b = meta(2);
    patchFileMeta(a, 'n1.md', { fileId: 'fa' });
    patchFileMeta(b, 'n1.md', { fileId: 'fb' });
    const entryB = entryItemOf(b, 'n1.md')!;
    const entryA = entryItemOf(a, 'n1.md')!;
    sync(a, b);
    sync(b, a);
    // The higher client id wins the key; the other entry lost a race.
    expect(fileMetaMap(b).get('n1.md')).toBeDefined();
    expect(entryItemOf(b, 'n1.md')).toBe(entryB);
    expect(replacedKnowingly(a, 'n1.md', entryA)).toBe(false);

    // B deletes the file and makes a new one at the path, then A overwrites it.
    fileMetaMap(b).delete('n1.md');
    patchFileMeta(b, 'n1.md', { fileId: 'fc' });
    expect(replacedKnowingly(b, 'n1.md', entryB)).toBe(true);
    sync(b, a);
    const entryC = entryItemOf(a, 'n1.md')!;
    patchFileMeta(a, 'other.md', { fileId: 'x' });
    a.transact(() => fileMetaMap(a).set('n1.md', new Y.Map()));
    expect(replacedKnowingly(a, 'n1.md', entryC)).toBe(true);
    expect(replacedKnowingly(a, 'n1.md', entryB)).toBe(true);
    expect(replacedKnowingly(a, 'n1.md', entryA)).toBe(false);
  });
});
