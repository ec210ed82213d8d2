// Local copies of documents: what a catch-up stores, and that it comes back.
import 'fake-indexeddb/auto';
import { describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { indexedDbStore } from './persistence.ts';

/** How many update records the copy's database holds. */
function storedUpdates(name: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open(name);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const count = db.transaction('updates').objectStore('updates').count();
      count.onsuccess = () => {
        db.close();
        resolve(count.result);
      };
      count.onerror = () => reject(count.error);
    };
  });
}

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

async function reloaded(name: string): Promise<{ text: string; marker: unknown }> {
  const doc = new Y.Doc();
  const copy = indexedDbStore.open(name, doc);
  await copy.loaded;
  const result = { text: doc.getText('content').toString(), marker: await copy.get('seq') };
  await copy.close();
  doc.destroy();
  return result;
}

describe('a document\'s local copy', () => {
  it('stores a run of relay frames together, and a marker after them', async () => {
    const name = `copy-${Math.random()}`;
    const doc = new Y.Doc();
    const copy = indexedDbStore.open(name, doc);
    await copy.loaded;
    const before = await storedUpdates(name);
    const other = new Y.Doc();
    other.on('update', (update: Uint8Array) => Y.applyUpdate(doc, update, 'remote'));
    for (let i = 0; i < 200; i++) other.getText('content').insert(i, 'x');
    // Written in the same task as the frames: it must not be stored before them.
    await copy.set('seq', 200);
    await nextTask();
    expect(await storedUpdates(name)).toBeLessThanOrEqual(before + 1);
    await copy.close();
    doc.destroy();
    expect(await reloaded(name)).toEqual({ text: 'x'.repeat(200), marker: 200 });
  });

  it.each([
    ['closed', async (copy: { close(): Promise<void> }) => copy.close()],
    ['destroyed with its document', async (_copy: unknown, doc: Y.Doc) => doc.destroy()],
  ])('keeps frames and typing that wait when it is %s', async (_how, end) => {
    const name = `copy-${Math.random()}`;
    const doc = new Y.Doc();
    const copy = indexedDbStore.open(name, doc);
    await copy.loaded;
    const other = new Y.Doc();
    other.getText('content').insert(0, 'from the relay ');
    Y.applyUpdate(doc, Y.encodeStateAsUpdate(other), 'remote');
    const text = doc.getText('content');
    text.insert(text.length, 'typed here');
    await end(copy, doc);
    if (!doc.isDestroyed) doc.destroy();
    await nextTask();
    expect((await reloaded(name)).text).toBe('from the relay typed here');
  });
});
