import { describe, expect, it } from 'vitest';
import { parseSettingsPath, settingsPath, settingsSections, shownSelection, type SettingsSelection } from './settingsPaths.ts';
import { folderRefusal, normalFolder, RELATIVE_REFUSAL, TOO_BROAD_REFUSAL } from './folderRules.ts';
import { normalizeHandle, sessionDeviceLabel } from './profileRules.ts';
import { centreSquare, encodePicture, MAX_DATA_URL_LENGTH, NO_CANVAS, TOO_DETAILED, type PictureCanvas } from './pictureShrink.ts';
import { measureDiskUsage, type UsageProgress } from './diskUsage.ts';

const ws = (workspaceId: string | null, page: string) => ({ kind: 'workspace', workspaceId, page });
const account = (tab: string) => ({ kind: 'account', tab });
const list = { kind: 'list' };

describe('parseSettingsPath', () => {
  const cases: [string, unknown][] = [
    ['', list],
    ['/', list],
    ['ws/abc', ws('abc', 'details')],
    ['ws/abc/people', ws('abc', 'people')],
    ['ws/abc/folder', ws('abc', 'folder')],
    ['ws/abc/nonsense', ws('abc', 'details')],
    ['ws/a%20b/encryption', ws('a b', 'encryption')],
    ['ws-people', ws(null, 'people')],
    ['ws-encryption', ws(null, 'encryption')],
    ['ws-nonsense', list],
    ['org/x/members', ws(null, 'people')],
    ['org/x/details', ws(null, 'details')],
    ['org/x/encryption', ws(null, 'encryption')],
    ['org/x/folder', ws(null, 'folder')],
    ['org/x/people', ws(null, 'details')],
    ['org/x', ws(null, 'details')],
    ['org/x/constructor', ws(null, 'details')],
    ['organizations', ws(null, 'details')],
    ['org-members', ws(null, 'people')],
    ['org-details', ws(null, 'details')],
    ['org-folder', ws(null, 'folder')],
    ['org-toString', list],
    ['workspace/abc', ws('abc', 'details')],
    ['workspace', list],
    ['profile', account('profile')],
    ['storage', account('storage')],
    ['about', account('about')],
    ['published', account('published')],
    ['general', list],
    // A broken escape is kept as typed rather than thrown.
    ['ws/%E0%A4%A/people', ws('%E0%A4%A', 'people')],
    ['%zz', list],
  ];
  it.each(cases)('%s', (path, expected) => {
    expect(parseSettingsPath(path)).toEqual(expected);
  });

  it('round-trips every selection through settingsPath', () => {
    const selections: SettingsSelection[] = [
      { kind: 'list' }, { kind: 'account', tab: 'security' },
      { kind: 'workspace', workspaceId: 'w/1', page: 'folder' }, { kind: 'workspace', workspaceId: null, page: 'people' },
    ];
    expect(selections.map(settingsPath)).toEqual(['/settings', '/settings/security', '/settings/ws/w%2F1/folder', '/settings/ws-people']);
    for (const s of selections) expect(parseSettingsPath(settingsPath(s).slice('/settings'.length))).toEqual(s);
  });
});

describe('settingsSections', () => {
  const keys = (platform: 'desktop' | 'web', signedIn: boolean) =>
    settingsSections({ platform, signedIn, contextWsId: 'w1' }).map((s) => `${s.title}: ${s.items.map((i) => i.label).join(', ')}`);
  it('offers the desktop and signed-in items only where they apply', () => {
    expect(keys('desktop', true)).toEqual([
      'Workspace: Workspace, People, Encryption access, Folder',
      'You: Profile, Security, Workspaces, Published apps, Appearance, Storage, About',
    ]);
    expect(keys('web', false)).toEqual(['Workspace: Workspace, People', 'You: Profile, Security, Workspaces, Published apps, Appearance']);
  });
  it('shows Profile for the list on a wide window and falls back for pages not offered', () => {
    const web = settingsSections({ platform: 'web', signedIn: true, contextWsId: 'w1' });
    expect(shownSelection({ kind: 'list' }, web, true)).toEqual(account('profile'));
    expect(shownSelection({ kind: 'list' }, web, false)).toEqual(list);
    expect(shownSelection({ kind: 'account', tab: 'storage' }, web, true)).toEqual(account('profile'));
    expect(shownSelection({ kind: 'workspace', workspaceId: 'w9', page: 'folder' }, web, true)).toEqual(ws('w9', 'details'));
    expect(shownSelection({ kind: 'workspace', workspaceId: 'w9', page: 'people' }, web, true)).toEqual(ws('w9', 'people'));
  });
});

describe('folderRefusal', () => {
  const home = '/home/ada';
  const others = [{ name: 'Notes', folder: '/home/ada/Quorvane/Notes' }, { name: 'Work', folder: '/data/work/' }];
  const cases: [string, string | null][] = [
    ['/', TOO_BROAD_REFUSAL],
    ['/home', TOO_BROAD_REFUSAL],
    ['/home/ada', TOO_BROAD_REFUSAL],
    ['/home/ada/', TOO_BROAD_REFUSAL],
    ['/home/ada/sub/..', TOO_BROAD_REFUSAL],
    ['//home//ada', TOO_BROAD_REFUSAL],
    ['relative/folder', RELATIVE_REFUSAL],
    ['~/Sync', RELATIVE_REFUSAL],
    ['/home/ada/Quorvane/Notes', 'That folder is already the folder of “Notes”.'],
    ['/home/ada/Quorvane/Notes/', 'That folder is already the folder of “Notes”.'],
    ['/home/ada/Quorvane', 'That folder holds the folder of “Notes”.'],
    ['/data', 'That folder holds the folder of “Work”.'],
    ['/home/ada/Quorvane/Notes/inner', 'That folder lies inside the folder of “Notes”.'],
    ['/data/work/x/y', 'That folder lies inside the folder of “Work”.'],
    ['/home/ada/Quorvane/Notes2', null],
    ['/home/ada/Sync', null],
    ['/data/workshop', null],
    ['/mnt/disk/Quorvane', null],
  ];
  it.each(cases)('%s', (candidate, expected) => {
    expect(folderRefusal(candidate, { home, others })).toBe(expected);
  });
  it('still refuses / when the home folder is unknown', () => {
    expect(folderRefusal('/', { home: null, others: [] })).toBe(TOO_BROAD_REFUSAL);
    expect(folderRefusal('/home/ada', { home: null, others: [] })).toBeNull();
  });
  it('normalises paths', () => {
    expect(normalFolder('/a/./b/../c//')).toBe('/a/c');
    expect(normalFolder('/..')).toBe('/');
  });
});

describe('small rules', () => {
  it.each([
    ['My Team!', 'myteam'], ['acme-co', 'acme-co'], ['Ünïcode 42', 'ncode42'], ['a_b.c', 'abc'], ['', ''],
  ])('handle %s → %s', (typed, kept) => expect(normalizeHandle(typed)).toBe(kept));

  it.each([
    [null, 'Unknown device'],
    ['Quorvane/1.1.7', 'Quorvane Desktop'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', 'Safari on macOS'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36', 'Chrome on Windows'],
    ['Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0', 'Firefox on Linux'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) Version/17.0 Mobile Safari/604.1', 'Safari on macOS'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0) Safari/604.1', 'Safari on iOS'],
    ['curl/8.0', 'Browser on Unknown OS'],
  ])('device of %s is %s', (agent, label) => expect(sessionDeviceLabel(agent)).toBe(label));
});

describe('pictures', () => {
  it('cuts the centred square', () => {
    expect(centreSquare(4000, 3000)).toEqual({ sx: 500, sy: 0, side: 3000 });
    expect(centreSquare(300, 500)).toEqual({ sx: 0, sy: 100, side: 300 });
  });

  function fakeCanvas({ webp, sizes }: { webp: boolean; sizes: Record<string, number> }) {
    const drawn: unknown[] = [];
    const asked: string[] = [];
    const canvas: PictureCanvas = {
      draw: (image, square) => (drawn.push([image.width, image.height, square]), true),
      toDataURL(type, quality) {
        asked.push(`${type}@${quality}`);
        const made = type === 'image/webp' && !webp ? 'image/png' : type;
        const prefix = `data:${made};base64,`;
        return prefix + 'x'.repeat((sizes[`${made}@${quality}`] ?? MAX_DATA_URL_LENGTH + 1) - prefix.length);
      },
    };
    return { canvas, drawn, asked };
  }

  it('draws a 4000 × 3000 photo from its centre square and takes the first quality that fits', () => {
    const { canvas, drawn, asked } = fakeCanvas({ webp: true, sizes: { 'image/webp@0.7': 30000 } });
    const url = encodePicture({ width: 4000, height: 3000, source: {} as CanvasImageSource }, canvas);
    expect(url.startsWith('data:image/webp')).toBe(true);
    expect(url.length).toBe(30000);
    expect(drawn).toEqual([[4000, 3000, { sx: 500, sy: 0, side: 3000 }]]);
    expect(asked).toEqual(['image/webp@0.85', 'image/webp@0.7']);
  });

  it('makes JPEG where the webview cannot encode WebP, never the PNG it hands back', () => {
    const { canvas, asked } = fakeCanvas({ webp: false, sizes: { 'image/png@0.85': 100, 'image/jpeg@0.85': 9000 } });
    const url = encodePicture({ width: 10, height: 10, source: {} as CanvasImageSource }, canvas);
    expect(url.startsWith('data:image/jpeg')).toBe(true);
    expect(asked).toEqual(['image/webp@0.85', 'image/jpeg@0.85']);
  });

  it('fails with the page texts', () => {
    expect(() => encodePicture({ width: 1, height: 1, source: {} as CanvasImageSource }, fakeCanvas({ webp: true, sizes: {} }).canvas)).toThrow(TOO_DETAILED);
    const noContext: PictureCanvas = { draw: () => false, toDataURL: () => '' };
    expect(() => encodePicture({ width: 1, height: 1, source: {} as CanvasImageSource }, noContext)).toThrow(NO_CANVAS);
  });
});

describe('measureDiskUsage', () => {
  it('adds every size in slices, reporting progress and yielding between them', async () => {
    const files = Array.from({ length: 5 }, (_, i) => ({ path: `f${i}`, size: i + 1 }));
    const seen: UsageProgress[] = [];
    let yields = 0;
    const total = await measureDiskUsage('/s', {
      list: async (base) => (base === '/s' ? files : []),
      onProgress: (p) => seen.push(p),
      slice: 2,
      yieldNow: async () => void yields++,
    });
    expect(total).toBe(15);
    expect(seen.map((p) => `${p.phase} ${p.files}/${p.total} ${p.bytes}`)).toEqual(['listing 0/0 0', 'adding 2/5 3', 'adding 4/5 10', 'adding 5/5 15']);
    expect(yields).toBe(2);
  });
  it('passes the listing failure on', async () => {
    await expect(measureDiskUsage('/s', { list: async () => Promise.reject('bad workspace root: x') })).rejects.toBe('bad workspace root: x');
  });
});
