// @vitest-environment happy-dom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { externalUrlTarget, homeDir, openExternalUrl, pickFolder, revealInFileManager, revealLabel, shellOpen } from './platformServices.ts';
import { stubNative } from './testNative.ts';

let native: ReturnType<typeof stubNative> | null = null;
afterEach(() => {
  native?.remove();
  native = null;
  vi.restoreAllMocks();
});

describe('openExternalUrl', () => {
  test.each<[string, string | null]>([
    ['https://localhost:3000/x', 'http://localhost:3000/x'],
    ['https://localhost', 'http://localhost'],
    ['HTTPS://localhost/x', 'http://localhost/x'],
    ['https://localhost.evil.example/x', 'https://localhost.evil.example/x'],
    ['https://localhostx/x', 'https://localhostx/x'],
    ['https://user@localhost/x', 'http://user@localhost/x'],
    ['https://example.com/a?b#c', 'https://example.com/a?b#c'],
    ['http://127.0.0.1:8/x', 'http://127.0.0.1:8/x'],
    ['mailto:a@example.com', 'mailto:a@example.com'],
    ['file:///etc/passwd', null],
    ['javascript:alert(1)', null],
    ['qv://w/1', null],
    ['/relative', null],
    ['not a url', null],
  ])('%s -> %s', async (url, target) => {
    expect(externalUrlTarget(url)).toBe(target);
    native = stubNative({ 'plugin:shell|open': () => null });
    expect(await openExternalUrl(url, 'desktop')).toBe(target !== null);
    expect(native.calls).toEqual(target === null ? [] : [['plugin:shell|open', { path: target }]]);
  });

  test('a shell failure reaches the caller as its text', async () => {
    native = stubNative({ 'plugin:shell|open': () => Promise.reject('Not allowed to open url') });
    await expect(openExternalUrl('https://example.com', 'desktop')).rejects.toBe('Not allowed to open url');
  });

  test('the web build opens a new tab without opener', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue({} as Window);
    expect(await openExternalUrl('https://example.com/x', 'web')).toBe(true);
    expect(open).toHaveBeenCalledWith('https://example.com/x', '_blank', 'noopener,noreferrer');
  });
});

describe('platform wrappers', () => {
  test('homeDir, shellOpen with and without an opener, revealInFileManager', async () => {
    native = stubNative({
      'plugin:path|resolve_directory': () => '/home/ann',
      'plugin:shell|open': () => null,
      'plugin:opener|reveal_item_in_dir': () => null,
    });
    expect(await homeDir()).toBe('/home/ann');
    await shellOpen('/tmp/a.txt');
    await shellOpen('https://x.example', 'firefox');
    await revealInFileManager('/tmp/a.txt');
    expect(native.calls).toEqual([
      ['plugin:path|resolve_directory', { directory: 'home' }],
      ['plugin:shell|open', { path: '/tmp/a.txt' }],
      ['plugin:shell|open', { path: 'https://x.example', with: 'firefox' }],
      ['plugin:opener|reveal_item_in_dir', { paths: ['/tmp/a.txt'] }],
    ]);
  });

  test.each<[string, unknown, string | null]>([
    ['one path', '/home/ann/Sync', '/home/ann/Sync'],
    ['cancelled', null, null],
    ['a list of one', ['/a'], '/a'],
    ['a list of two', ['/a', '/b'], null],
    ['something else', 42, null],
  ])('pickFolder: %s', async (_name, answer, expected) => {
    native = stubNative({ 'plugin:dialog|open': () => answer });
    expect(await pickFolder()).toBe(expected);
  });

  test('pickFolder passes the default path only when one is given', async () => {
    native = stubNative({ 'plugin:dialog|open': () => null });
    await pickFolder('/home/ann');
    await pickFolder(null);
    expect(native.calls).toEqual([
      ['plugin:dialog|open', { options: { directory: true, multiple: false, defaultPath: '/home/ann' } }],
      ['plugin:dialog|open', { options: { directory: true, multiple: false } }],
    ]);
  });

  test.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit', 'Reveal in Finder'],
    ['something MAC something', 'Reveal in Finder'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit', 'Show in folder'],
  ])('revealLabel for %s', (agent, label) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent);
    expect(revealLabel()).toBe(label);
  });
});
