// The pure parts of the frame host: the host each app version is served
// under, its policy, the wait for its code on disk and the shell button nudge.
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { sha256Hex } from '../../shared/crypto/digest.ts';
import { buildAppCsp } from './appCsp.ts';
import { appFrameHost, appFrameOrigin, appFrameUrl } from './appHost.ts';
import { requestedVersion } from './RoutedAppFrame.tsx';
import { normalizeNudge } from './shellChrome.ts';
import { appCodeMissingText, waitForAppCode } from './waitForAppCode.ts';

describe('the host an app frame is served under', () => {
  it('is one per workspace and app for every saved version, and another for the draft', async () => {
    const hosts = await Promise.all([
      appFrameHost('ws-a', 'notes', '1.0.0'),
      appFrameHost('ws-b', 'notes', '1.0.0'),
      appFrameHost('ws-a', 'notes', 'draft'),
      appFrameHost('ws-a', 'todo', '1.0.0'),
      // Joined texts that would collide when simply concatenated.
      appFrameHost('ws-a', 'notes1', '1.0.0'),
      appFrameHost('ws-an', 'otes', '1.0.0'),
    ]);
    expect(new Set(hosts).size).toBe(hosts.length);
    expect(await appFrameHost('ws-a', 'notes', '1.0.1')).toBe(hosts[0]);
    expect(await appFrameHost('ws-a', 'notes', '2.0.0-beta')).toBe(hosts[0]);
    expect(await appFrameHost('ws-a', 'notes', 'draft')).toBe(hosts[2]);
  });

  it('is a plain lowercase host that a URL parser keeps as it is', async () => {
    const host = await appFrameHost('Workspace One', 'My.App', 'draft');
    expect(host).toMatch(/^a[0-9a-f]{31}$/);
    expect(new URL(appFrameUrl(host)).host).toBe(host);
    expect(appFrameOrigin(host)).toBe(`qvapp://${host}`);
  });
});

describe('buildAppCsp', () => {
  it('without hosts equals the scheme default, character for character', () => {
    const policy = buildAppCsp([]);
    expect(policy).toBe(
      "default-src 'self'; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; connect-src 'self'; webrtc 'block'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; media-src 'self' data: blob:; object-src 'none'; form-action 'none'; base-uri 'none'",
    );
    expect(policy).toHaveLength(279);
  });

  it('adds declared hosts to fetches, images, fonts and media only', () => {
    const policy = buildAppCsp(['https://api.example.com', 'https://cdn.example.com']);
    const directives = Object.fromEntries(policy.split('; ').map((d) => [d.split(' ')[0], d]));
    const extra = ' https://api.example.com https://cdn.example.com';
    expect(directives['connect-src']).toBe(`connect-src 'self'${extra}`);
    expect(directives['img-src']).toBe(`img-src 'self' data: blob:${extra}`);
    expect(directives['font-src']).toBe(`font-src 'self' data:${extra}`);
    expect(directives['media-src']).toBe(`media-src 'self' data: blob:${extra}`);
    expect(directives['script-src']).not.toContain('example');
    expect(directives['default-src']).not.toContain('example');
  });
});

describe('waitForAppCode', () => {
  let dir = '';
  afterEach(() => {
    if (dir) rmSync(dir, { recursive: true, force: true });
    dir = '';
  });
  const readBytes = async (base: string, path: string) => new Uint8Array(await readFile(join(base, path)));
  const hash = (text: string) => sha256Hex(new TextEncoder().encode(text));
  const put = (rel: string, text: string) => {
    const full = join(dir, '_qvApps', 'notes', 'code', '1.0.0', rel);
    mkdirSync(join(full, '..'), { recursive: true });
    writeFileSync(full, text);
  };

  it('resolves once every file is there with its hash, also when they arrive during the wait', async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-code-'));
    put('index.html', '<p>hi</p>');
    const files = { 'index.html': await hash('<p>hi</p>'), 'js/app.js': await hash('go()') };
    setTimeout(() => put('js/app.js', 'go()'), 60);
    await waitForAppCode(dir, 'notes', '1.0.0', files, { readBytes, cancelled: () => false, timeoutMs: 2000, pollMs: 10 });
  });

  it('keeps waiting on a file with the wrong content until the deadline, then names it', async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-code-'));
    put('index.html', 'old');
    const files = { 'index.html': await hash('new') };
    await expect(waitForAppCode(dir, 'notes', '1.0.0', files, { readBytes, cancelled: () => false, timeoutMs: 80, pollMs: 10 }))
      .rejects.toThrow(appCodeMissingText('notes', dir, ['index.html']));
  });

  it('names three of four missing files and ends the list with "…"', async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-code-'));
    const files = Object.fromEntries(['a.js', 'b.js', 'c.js', 'd.js'].map((p) => [p, '0'.repeat(64)]));
    await expect(waitForAppCode(dir, 'notes', '1.0.0', files, { readBytes, cancelled: () => false, timeoutMs: 30, pollMs: 10 }))
      .rejects.toThrow(`notes couldn't start: 4 of its file(s) never reached ${dir} (a.js, b.js, c.js…). Check that this workspace's folder exists and is writable.`);
  });

  it('stops without an error once cancelled', async () => {
    let cancelled = false;
    setTimeout(() => (cancelled = true), 30);
    await waitForAppCode('/nonexistent', 'notes', '1.0.0', { 'a.js': '0'.repeat(64) }, { readBytes, cancelled: () => cancelled, timeoutMs: 5000, pollMs: 10 });
  });
});

describe('normalizeNudge', () => {
  it.each([
    [{ right: 1000 }, { right: 400, bottom: 0 }],
    [{ right: -5, bottom: 12.6 }, { right: 0, bottom: 13 }],
    [{ bottom: 30 }, { right: 0, bottom: 30 }],
    [{ right: 'x', bottom: Number.NaN }, null],
    [{ right: Infinity }, null],
    [null, null],
    ['10', null],
    [[10, 20], null],
  ])('%j → %j', (inset, expected) => {
    expect(normalizeNudge(inset)).toEqual(expected);
  });
});

describe('the version a workspace route asks for', () => {
  it.each([
    ['', null],
    ['?v=1.2.0', '1.2.0'],
    ['?v=draft', 'draft'],
    ['?v=', null],
    ['?x=1&v=2.0.0', '2.0.0'],
    ['?v=1.0.0%2Bbuild', '1.0.0+build'],
  ])('%j asks for %j', (search, version) => {
    expect(requestedVersion(search)).toBe(version);
  });
});
