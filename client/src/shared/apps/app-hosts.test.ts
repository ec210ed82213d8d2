import { describe, expect, test } from 'vitest';
import { APP_COLOR_NAMES, appHue, isAppColor } from './app-colors.ts';
import { canonicalAppHost, checkAppHosts, hostLabel, hostsSummary, isValidAppHost, sanitizeAppHosts } from './app-hosts.ts';

describe('network hosts', () => {
  test.each([
    ['api.example.com', {}, 'https://api.example.com'],
    ['https://API.Example.com/', {}, 'https://api.example.com'],
    ['wss://live.example.com:8443', {}, 'wss://live.example.com:8443'],
    ['https://example.com/path', {}, null],
    ['https://user@example.com', {}, null],
    ['https://example.com?q=1', {}, null],
    ['https://example.com#x', {}, null],
    ['https://example.com/?', {}, null],
    ['https://example.com/#', {}, null],
    ['example.com?', {}, null],
    ['https://*.example.com', {}, null],
    ['ftp://example.com', {}, null],
    ['http://example.com', { allowLocal: true }, null],
    ['http://localhost:5173', {}, null],
    ['http://localhost:5173', { allowLocal: true }, 'http://localhost:5173'],
    ['ws://127.0.0.1:9000', { allowLocal: true }, 'ws://127.0.0.1:9000'],
    ['http://[::1]:8080', { allowLocal: true }, 'http://[::1]:8080'],
    ['  ', {}, null],
    [42, {}, null],
    ['a'.repeat(262), {}, null],
    // Anything that could end a source or start a directive in the frame's policy.
    ['example.com;script-src', {}, null],
    ["example.com'unsafe-inline'", {}, null],
    ['example.com"x', {}, null],
    ['https://exa mple.com', {}, null],
    ['https://a.com\tb.com', {}, null],
  ])('canonicalAppHost(%j, %j) = %j', (raw, opts, want) => {
    expect(canonicalAppHost(raw, opts)).toBe(want);
  });

  test('only canonical origins are valid; sanitising keeps them in order, once, at most 16', () => {
    expect(isValidAppHost('https://example.com')).toBe(true);
    expect(isValidAppHost('https://example.com/')).toBe(false);
    expect(isValidAppHost('https://Example.com')).toBe(false);
    expect(sanitizeAppHosts(['https://a.com/', 'https://a.com', 'https://a.com', 'nonsense path/'])).toEqual(['https://a.com']);
    expect(sanitizeAppHosts(['http://localhost:3000'])).toEqual([]);
    expect(sanitizeAppHosts(['http://localhost:3000'], { allowLocal: true })).toEqual(['http://localhost:3000']);
    const many = Array.from({ length: 20 }, (_, i) => `https://h${i}.com`);
    expect(sanitizeAppHosts(many)).toEqual(many.slice(0, 16));
    expect(sanitizeAppHosts('https://a.com')).toEqual([]);
  });

  test.each([
    [undefined, { ok: true, hosts: [] }],
    [null, { ok: true, hosts: [] }],
    ['https://a.com', { ok: false, error: '`hosts` must be a list of origins.' }],
    [Array.from({ length: 17 }, (_, i) => `h${i}.com`), { ok: false, error: '`hosts` lists more than 16 origins.' }],
    [['api.example.com', 'https://api.example.com/'], { ok: true, hosts: ['https://api.example.com'] }],
    [['ok.com', ' https://*.x.com '], { ok: false, error: '`hosts` entry "https://*.x.com" is not an https:// or wss:// origin (scheme + host, no path).' }],
    [['https://x.com/api'], { ok: false, error: '`hosts` entry "https://x.com/api" is not an https:// or wss:// origin (scheme + host, no path).' }],
    [[7], { ok: false, error: '`hosts` entry "7" is not an https:// or wss:// origin (scheme + host, no path).' }],
    [['x.com; script-src *'], { ok: false, error: '`hosts` entry "x.com; script-src *" is not an https:// or wss:// origin (scheme + host, no path).' }],
    [["x.com'"], { ok: false, error: '`hosts` entry "x.com\'" is not an https:// or wss:// origin (scheme + host, no path).' }],
  ])('checkAppHosts(%j)', (list, want) => {
    expect(checkAppHosts(list)).toEqual(want);
  });

  test('labels and the summary line', () => {
    expect(hostLabel('https://api.example.com')).toBe('api.example.com');
    expect(hostLabel('https://api.example.com:8443')).toBe('api.example.com:8443');
    expect(hostLabel('wss://live.example.com')).toBe('wss://live.example.com');
    expect(hostLabel('not a url')).toBe('not a url');
    expect(hostsSummary([])).toBe('Talks to nothing outside your workspace');
    expect(hostsSummary(['https://a.com', 'wss://b.com:1'])).toBe('Talks to a.com, wss://b.com:1');
  });
});

describe('colours', () => {
  test('palette names, fixed hues and a seeded hue that never varies', () => {
    expect(APP_COLOR_NAMES).toEqual(['red', 'orange', 'amber', 'yellow', 'lime', 'green', 'teal', 'cyan', 'blue', 'indigo', 'violet', 'magenta', 'rose']);
    expect(appHue('teal', 'anything')).toBe(175);
    expect(appHue('teal', 'other')).toBe(175);
    expect(isAppColor('teal')).toBe(true);
    expect(isAppColor('toString')).toBe(false);
    // h = h*31 + c mod 2^32 over "ab": 97*31 + 98 = 3105 → 3105 mod 360 = 225
    expect(appHue(undefined, 'ab')).toBe(225);
    const long = 'x'.repeat(100);
    expect(appHue('nope', long)).toBe(appHue(undefined, long));
    expect(appHue(undefined, long)).toBeGreaterThanOrEqual(0);
    expect(appHue(undefined, long)).toBeLessThan(360);
  });
});
