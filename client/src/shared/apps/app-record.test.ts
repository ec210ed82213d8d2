import { describe, expect, test } from 'vitest';
import {
  appActiveHosts, draftEntry, isEmptyVersion, newestVersion, parseAppRecord, savedVersions, serializeAppRecord,
  toInstalledApp, versionSizes,
} from './app-record.ts';

const H = 'a'.repeat(64);
const T = '2024-01-01T00:00:00.000Z';
const entry = (files: Record<string, string> = { 'index.html': H }, extra: object = {}) => ({ files, installedAt: T, source: '', ...extra });
const record = (fields: object = {}) => JSON.stringify({
  name: 'notes', version: '1.0.0', source: '', installedAt: T, versions: { '1.0.0': entry() }, ...fields,
});

describe('reading an install record', () => {
  test.each([
    ['a good record', record(), true],
    ['empty text', '', false],
    ['not JSON', '{', false],
    ['JSON that is not an object', '[1]', false],
    ['a bad name', record({ name: 'Notes' }), false],
    ['a name with a slash', record({ name: 'a/b' }), false],
    ['no version', record({ version: '' }), false],
    ['versions as an array', record({ versions: [] }), false],
    ['no entries at all', record({ versions: {} }), false],
    ['an entry that is not an object', record({ versions: { '1.0.0': 'x' } }), false],
    ['files as an array', record({ versions: { '1.0.0': entry([] as never) } }), false],
    ['a saved version with no files', record({ versions: { '1.0.0': entry({}) } }), false],
    ['only an empty draft', record({ version: 'draft', versions: { draft: entry({}) } }), true],
    ['an uppercase hex digit', record({ versions: { '1.0.0': entry({ 'index.html': 'A' + H.slice(1) }) } }), false],
    ['a short hash', record({ versions: { '1.0.0': entry({ 'index.html': H.slice(1) }) } }), false],
    ...['a/../b', './a', 'a//b', '/a', 'a\\b', 'a\0b'].map((rel) =>
      [`the file path ${JSON.stringify(rel)}`, record({ versions: { '1.0.0': entry({ [rel]: H }) } }), false]),
    // Version keys become folders under code/: a key that climbs out must never be read.
    ['a version key that climbs out', record({ version: '../../../notes', versions: { '../../../notes': entry() } }), false],
    ['a version key that is not semver', record({ versions: { '1.0.0': entry(), latest: entry() } }), false],
  ] as [string, string, boolean][])('%s → %s', (_, text, ok) => {
    expect(parseAppRecord(text) !== null).toBe(ok);
  });

  test('two whole records side by side: the last valid one is read, the same wherever the text is', () => {
    const first = record({ displayName: 'First' });
    const second = record({ displayName: 'Second "}{" braces' });
    expect(parseAppRecord(first + second)?.displayName).toBe('Second "}{" braces');
    expect(parseAppRecord(`${second}\n${first}`)?.displayName).toBe('First');
    expect(parseAppRecord(first + record({ name: 'Bad' }))?.displayName).toBe('First');
    expect(parseAppRecord(first + record({ displayName: 'Third' }) + second)?.displayName).toBe('Second "}{" braces');
    // Anything but whole values between them, or a value cut short, reads as no record.
    for (const broken of [`${first}x${second}`, first + second.slice(0, -1), `"x"${first}`, `${first}]`]) {
      expect(parseAppRecord(broken), broken).toBeNull();
    }
  });

  test('a missing version opens the newest saved one, or the draft; unknown keys stay', () => {
    const r = parseAppRecord(record({ version: '9.9.9', versions: { '1.0.0': entry(), '1.10.0': entry(), '1.9.0': entry() }, extra: 1 }))!;
    expect(r.version).toBe('1.10.0');
    expect(savedVersions(r)).toEqual(['1.10.0', '1.9.0', '1.0.0']);
    expect(r.extra).toBe(1);
    const d = parseAppRecord(record({ version: '1.0.0', versions: { draft: entry({}) } }))!;
    expect(d.version).toBe('draft');
    expect(newestVersion(d)).toBe('draft');
    expect(draftEntry(d)).toBeDefined();
    expect(isEmptyVersion(d)).toBe(true);
    expect(newestVersion({ versions: {} })).toBeNull();
  });

  test('hosts are sanitised per entry; local origins only when asked', () => {
    const text = record({ versions: { '1.0.0': entry(undefined, { hosts: ['https://a.com/', 'https://a.com', 'http://localhost:3000'] }), '0.1.0': entry(undefined, { hosts: ['nope/x'] }) } });
    const r = parseAppRecord(text)!;
    expect(appActiveHosts(r)).toEqual(['https://a.com']);
    expect('hosts' in r.versions['0.1.0']).toBe(false);
    expect(appActiveHosts(parseAppRecord(text, { allowLocal: true })!)).toEqual(['https://a.com', 'http://localhost:3000']);
  });

  test('publishedAs: legacy single version, cleaned lists, wrong shapes dropped', () => {
    expect(parseAppRecord(record({ publishedAs: { id: 'g1', handle: 'ada', slug: 'notes', version: '1.0.0' } }))!.publishedAs)
      .toEqual({ id: 'g1', handle: 'ada', slug: 'notes', versions: ['1.0.0'] });
    expect(parseAppRecord(record({ publishedAs: { id: 'g1', handle: 'ada', slug: 'notes', versions: ['1.0.0', 'draft', 2, '1.2.0', '1.0.0'] } }))!.publishedAs!.versions)
      .toEqual(['1.2.0', '1.0.0']);
    expect('publishedAs' in parseAppRecord(record({ publishedAs: { id: 'g1' } }))!).toBe(false);
    expect('publishedAs' in parseAppRecord(record({ publishedAs: 'x' }))!).toBe(false);
  });

  test('grants keep only valid scopes', () => {
    const good = { kind: 'prefix', prefix: 'notes/', mode: 'readwrite' };
    expect(parseAppRecord(record({ grants: [good, { kind: 'shared', mode: 'readwrite' }, 3] }))!.grants).toEqual([good]);
    expect(parseAppRecord(record({ grants: 'all' }))!.grants).toEqual([]);
  });

  test('summary for the screens, sizes per version, and the written form', () => {
    const r = parseAppRecord(record({ displayName: 'Notes', color: 'teal', grants: [] }))!;
    expect(toInstalledApp(r)).toEqual({ name: 'notes', displayName: 'Notes', version: '1.0.0', sourceUrl: '', extensions: [], installedAt: T, color: 'teal' });
    expect(versionSizes('notes', [
      { path: '_qvApps/notes/code/1.0.0/index.html', sizeBytes: 10 }, { path: '_qvApps/notes/code/1.0.0/a.js', sizeBytes: 5 },
      { path: '_qvApps/notes/code/draft/index.html', sizeBytes: 7 }, { path: '_qvApps/notes/data/x', sizeBytes: 100 },
      { path: '_qvApps/notes2/code/1.0.0/index.html', sizeBytes: 100 },
    ])).toEqual({ '1.0.0': 15, draft: 7 });
    expect(serializeAppRecord(r)).toBe(JSON.stringify(r, null, 2));
    expect(serializeAppRecord(r).endsWith('\n')).toBe(false);
  });
});
