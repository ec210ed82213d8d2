import 'fake-indexeddb/auto';
import { describe, expect, it } from 'vitest';
import { FolderRecord, indexedDbRecordStore } from './mirrorRecord.ts';

describe('the record of what the mirror wrote, in IndexedDB', () => {
  it('keeps each folder apart, also from folders whose names begin alike, and outlives the page', async () => {
    const folders = ['/sync/Notes', '/sync/Notes 2', '/sync/Notes/inner'];
    for (const [i, folder] of folders.entries()) {
      const record = new FolderRecord(folder, indexedDbRecordStore);
      await record.loaded;
      record.set('a.md', `text:${i}`);
      record.set('pics/b.dat', `blob:${i}`);
      await record.save();
    }
    // A new page: records read back from the database.
    for (const [i, folder] of folders.entries()) {
      const again = new FolderRecord(folder, indexedDbRecordStore);
      await again.loaded;
      expect([again.get('a.md'), again.get('pics/b.dat'), again.get('c.md')]).toEqual([`text:${i}`, `blob:${i}`, undefined]);
    }
    expect(await indexedDbRecordStore.load('/sync')).toEqual(new Map());
  });

  it.each([
    ['stored after the load', false],
    ['stored before the load ends', true],
  ])('lets a change made before the stored record has loaded win over it, %s', async (_when, savedEarly) => {
    const folder = `/sync/Race ${savedEarly}`;
    await indexedDbRecordStore.save(folder, new Map([['a.md', 'text:old']]));
    const record = new FolderRecord(folder, indexedDbRecordStore);
    record.set('a.md', 'text:new');
    if (savedEarly) void record.save();
    await record.loaded;
    expect(record.get('a.md')).toBe('text:new');
    await record.save();
    expect((await indexedDbRecordStore.load(folder)).get('a.md')).toBe('text:new');
  });
});
