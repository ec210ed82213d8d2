import { chmodSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { makeCredential, tempFolder, withEnv } from './agent-test-support.ts';
import { assertSeatName, listSeats, removeSeat, resolveSeat, saveSeat, seatsDir } from './seat-store.ts';

let folder: ReturnType<typeof tempFolder>;
let restoreEnv: () => void;
let dir: string;
beforeEach(() => {
  folder = tempFolder('qv-seats-');
  dir = join(folder.path, 'nested', 'seats');
  restoreEnv = withEnv({ QV_SEATS_DIR: dir, QV_SEAT: undefined });
});
afterEach(() => {
  restoreEnv();
  folder.remove();
});

describe('seat names', () => {
  it.each([['a'], ['A.b_c-9'], ['x'.repeat(64)], ['7up'], ['UPPER']])('accepts %j', (name) => {
    expect(assertSeatName(name)).toBe(name);
  });
  it.each([['x'.repeat(65)], ['.dot'], ['-dash'], ['_under'], [''], ['a/b'], ['a b'], ['ü']])('refuses %j', (name) => {
    expect(() => assertSeatName(name)).toThrow('seat names are letters, digits, dot, dash or underscore (max 64)');
  });
});

describe('seats folder', () => {
  it('is QV_SEATS_DIR when set and not empty, else ~/.quorvane/seats', () => {
    expect(seatsDir({ QV_SEATS_DIR: '/x/y' })).toBe('/x/y');
    expect(seatsDir({ QV_SEATS_DIR: '', HOME: '/h' })).toMatch(/\/\.quorvane\/seats$/);
  });
});

describe('saving seats', () => {
  it('writes the trimmed credential as two-space JSON with a newline, mode 0600, in folders made 0700', async () => {
    const credential = await makeCredential('w1', 'https://svc.test/');
    const seat = saveSeat('main', `  ${credential}\n`);
    expect(seat).toEqual({ name: 'main', api: 'https://svc.test', workspaceId: 'w1', credential });
    const file = join(dir, 'main.json');
    expect(readFileSync(file, 'utf8')).toBe(`${JSON.stringify(seat, null, 2)}\n`);
    expect(Object.keys(JSON.parse(readFileSync(file, 'utf8')))).toEqual(['name', 'api', 'workspaceId', 'credential']);
    expect(statSync(file).mode & 0o777).toBe(0o600);
    expect(statSync(dir).mode & 0o777).toBe(0o700);
    expect(statSync(join(folder.path, 'nested')).mode & 0o777).toBe(0o700);
    // No temporary file is left beside it.
    expect(readdirSync(dir)).toEqual(['main.json']);
  });

  it('never changes the mode of a folder that already exists', async () => {
    mkdirSync(dir, { recursive: true });
    chmodSync(dir, 0o755);
    saveSeat('main', await makeCredential());
    expect(statSync(dir).mode & 0o777).toBe(0o755);
  });

  it('replaces a seat of the same name, and an old file with another mode ends 0600', async () => {
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'main.json'), '{}', { mode: 0o644 });
    saveSeat('main', await makeCredential('w2'));
    expect(statSync(join(dir, 'main.json')).mode & 0o777).toBe(0o600);
    expect(listSeats().map((s) => s.workspaceId)).toEqual(['w2']);
  });

  it('writes nothing for a credential that does not decode or a bad name', async () => {
    expect(() => saveSeat('main', 'garbage')).toThrow('Not an agent credential.');
    expect(() => saveSeat('.bad', 'garbage')).toThrow(/seat names/);
    expect(listSeats()).toEqual([]);
  });
});

describe('listing and removing', () => {
  it('lists by name member in locale order and skips malformed files', async () => {
    const cred = await makeCredential();
    saveSeat('zeta', cred);
    saveSeat('Alpha', cred);
    writeFileSync(join(dir, 'broken.json'), '{not json');
    writeFileSync(join(dir, 'noname.json'), JSON.stringify({ credential: cred }));
    writeFileSync(join(dir, 'nocred.json'), JSON.stringify({ name: 'x', credential: '' }));
    writeFileSync(join(dir, 'other.txt'), JSON.stringify({ name: 'txt', credential: cred }));
    writeFileSync(join(dir, 'renamed.json'), JSON.stringify({ name: 'beta', credential: cred }));
    expect(listSeats().map((s) => s.name)).toEqual(['Alpha', 'beta', 'zeta']);
  });

  it('a missing folder lists nothing', () => {
    expect(listSeats()).toEqual([]);
  });

  it('removes by file name; an unknown or invalid name gives false', async () => {
    saveSeat('one', await makeCredential());
    writeFileSync(join(dir, 'renamed.json'), JSON.stringify({ name: 'beta', credential: await makeCredential() }));
    expect(removeSeat('beta')).toBe(false);
    expect(removeSeat('renamed')).toBe(true);
    expect(removeSeat('one')).toBe(true);
    expect(removeSeat('one')).toBe(false);
    expect(removeSeat('../x')).toBe(false);
    expect(listSeats()).toEqual([]);
  });
});

describe('resolving the seat', () => {
  it('with no seats or two seats and nothing named, none is chosen; with one, it is (implicitly)', async () => {
    expect(resolveSeat()).toBeNull();
    saveSeat('one', await makeCredential('w1'));
    expect(resolveSeat()).toMatchObject({ name: 'one', implicit: true, cred: { workspaceId: 'w1' } });
    saveSeat('two', await makeCredential('w2'));
    expect(resolveSeat()).toBeNull();
  });

  it('QV_SEAT names a saved seat or is itself a credential; an explicit name wins over it', async () => {
    saveSeat('one', await makeCredential('w1'));
    saveSeat('two', await makeCredential('w2'));
    const restore = withEnv({ QV_SEAT: ' two ' });
    try {
      expect(resolveSeat()).toMatchObject({ name: 'two', implicit: false, cred: { workspaceId: 'w2' } });
      expect(resolveSeat('one')).toMatchObject({ name: 'one', implicit: false });
      process.env.QV_SEAT = await makeCredential('w3');
      expect(resolveSeat()).toMatchObject({ name: 'QV_SEAT', implicit: false, cred: { workspaceId: 'w3' } });
      process.env.QV_SEAT = 'not-a-credential';
      expect(() => resolveSeat()).toThrow('Not an agent credential.');
    } finally {
      restore();
    }
  });

  it('an explicit name that is not saved fails', () => {
    expect(() => resolveSeat('ghost')).toThrow('no saved seat named "ghost" (qv seat ls)');
  });
});
