// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Events } from '../events.ts';
import { fakeParent, type FakeParent } from '../runtime-test-support.ts';
import { startConsoleForwarding } from './console-forwarding.ts';
import { replaceDialogs } from './dialogs.ts';
import { externalHref, interceptExternalLinks, openExternal } from './external-links.ts';
import { INVALID_LOCATION_WARNING, startLocation } from './location.ts';
import { startShellChrome } from './shell-chrome.ts';
import { startTheme } from './theme.ts';

let shell: FakeParent;
const root = () => document.documentElement;

beforeEach(() => {
  shell = fakeParent();
  root().className = '';
  root().removeAttribute('style');
  window.name = '';
});

describe('theme', () => {
  it('takes the mode from the window name, then applies shell themes and ignores unknown modes', () => {
    window.name = 'other=1;qv-theme-mode=dark';
    const events = new Events();
    const currentTheme = startTheme(shell.env, events);
    expect(currentTheme()).toEqual({ mode: 'dark', vars: {} });
    expect(root().classList.contains('dark')).toBe(true);

    const seen: unknown[] = [];
    events.on('theme-changed', (t) => seen.push(t));
    shell.deliver({ type: 'qv-theme', theme: { mode: 'light', vars: { '--bg': 'white' } } });
    expect(root().classList.contains('dark')).toBe(false);
    expect(root().style.getPropertyValue('--bg')).toBe('white');
    expect(root().style.colorScheme).toBe('light');
    // Dark with no vars keeps the previous vars.
    shell.deliver({ type: 'qv-theme', theme: { mode: 'dark' } });
    expect(currentTheme()).toEqual({ mode: 'dark', vars: { '--bg': 'white' } });
    shell.deliver({ type: 'qv-theme', theme: { mode: 'sepia', vars: {} } });
    expect(currentTheme().mode).toBe('dark');
    // The configuration's theme counts too; a message from another window does not.
    shell.deliver({ type: 'qv-sync-config', theme: { mode: 'light', vars: {} } });
    window.dispatchEvent(new MessageEvent('message', { data: { type: 'qv-theme', theme: { mode: 'dark', vars: {} } } }));
    expect(seen.map((t) => (t as { mode: string }).mode)).toEqual(['light', 'dark', 'light']);
  });
});

describe('shell chrome', () => {
  it('sets the fleuron properties, ignores malformed chrome and shapes nudges', () => {
    const chrome = startShellChrome(shell.env);
    expect(root().style.getPropertyValue('--qv-fleuron-size')).toBe('0px');
    const seen: unknown[] = [];
    chrome.onChrome((c) => seen.push(c));
    shell.deliver({ type: 'qv-shell-chrome', chrome: { fleuron: { size: 44, inset: { right: 14, bottom: 16 } } } });
    expect([0, 1, 2].map((i) => root().style.getPropertyValue(['--qv-fleuron-size', '--qv-fleuron-right', '--qv-fleuron-bottom'][i])))
      .toEqual(['44px', '14px', '16px']);
    shell.deliver({ type: 'qv-shell-chrome', chrome: { fleuron: { size: '44', inset: { right: 1, bottom: 1 } } } });
    shell.deliver({ type: 'qv-shell-chrome', chrome: { fleuron: null } });
    expect(root().style.getPropertyValue('--qv-fleuron-right')).toBe('0px');
    expect(seen).toHaveLength(3);

    for (const [input, inset] of [
      [{ right: '10' }, {}],
      [5, null],
      [{ right: 3, bottom: Infinity }, { right: 3 }],
      [null, null],
    ] as const) {
      chrome.nudge(input);
      expect(shell.posted.at(-1)).toEqual({ type: 'qv-shell-nudge', inset });
    }
    chrome.open();
    expect(shell.posted.at(-1)).toEqual({ type: 'qv-shell-open' });
  });
});

describe('location', () => {
  afterEach(() => vi.useRealTimers());

  it('coalesces replace reports, sends pushes at once and turns pushState into replaceState', () => {
    vi.useFakeTimers();
    const location = startLocation(shell.env);
    const before = history.length;
    location.setLocation('/a');
    location.setLocation('/b');
    location.setLocation('/c');
    vi.advanceTimersByTime(149);
    expect(shell.ofType('qv-location')).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(shell.ofType('qv-location')).toEqual([{ type: 'qv-location', path: '/c', push: false }]);

    location.setLocation('/d');
    location.setLocation('/e', { push: true });
    vi.advanceTimersByTime(500);
    expect(shell.ofType('qv-location').slice(1)).toEqual([{ type: 'qv-location', path: '/e', push: true }]);

    history.pushState(null, '', '#/routed');
    expect(history.length).toBe(before);
  });

  it('warns on invalid paths and replays the shell location only until the app sets its own', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const location = startLocation(shell.env);
    for (const bad of ['relative', `/${'x'.repeat(2048)}`, '/a\u0007b', 42]) location.setLocation(bad as string);
    expect(warn.mock.calls).toEqual(Array(4).fill([INVALID_LOCATION_WARNING]));
    warn.mockRestore();

    shell.deliver({ type: 'qv-location', path: '/deep/link' });
    const early: string[] = [];
    location.onLocation((p) => early.push(p));
    expect(early).toEqual(['/deep/link']);
    location.setLocation('/mine');
    const late: string[] = [];
    location.onLocation((p) => late.push(p));
    expect(late).toEqual([]);
    shell.deliver({ type: 'qv-location', path: '/back' });
    expect([early, late]).toEqual([['/deep/link', '/back'], ['/back']]);
  });
});

describe('listeners', () => {
  it('log a failing listener under its event and still tell the others', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const boom = new Error('boom');
    const fail = () => {
      throw boom;
    };
    const events = new Events();
    startTheme(shell.env, events);
    const location = startLocation(shell.env);
    const chrome = startShellChrome(shell.env);
    const heard: unknown[] = [];
    events.on('theme-changed', fail);
    events.on('theme-changed', () => heard.push('theme'));
    location.onLocation(fail);
    location.onLocation((path) => heard.push(path));
    chrome.onChrome(fail);
    shell.deliver({ type: 'qv-theme', theme: { mode: 'dark', vars: {} } });
    shell.deliver({ type: 'qv-location', path: '/x' });
    expect(heard).toEqual(['theme', '/x']);
    expect(error.mock.calls).toEqual([
      ['[qv] onChrome listener threw:', boom],
      ['[qv] theme-changed listener threw:', boom],
      ['[qv] onLocation listener threw:', boom],
    ]);
    error.mockRestore();
  });
});

describe('outside links', () => {
  it('tells external links from the app’s own pages', () => {
    for (const [href, base, external] of [
      ['https://example.com/x', 'qvapp://notes/', true],
      ['mailto:a@b.c', 'qvapp://notes/', true],
      ['/inside', 'qvapp://notes/', false],
      ['http://localhost:5173/y', 'http://localhost:5173/', false],
      ['javascript:alert(1)', 'qvapp://notes/', false],
    ] as const) expect([href, externalHref(href, base) !== null]).toEqual([href, external]);
  });

  it('posts valid links to the shell and refuses the rest', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(openExternal(shell.env, ' https://example.com/a b ')).toBe(true);
    expect(shell.posted.at(-1)).toEqual({ type: 'qv-open-external', url: 'https://example.com/a%20b' });
    expect(openExternal(shell.env, 'file:///etc/passwd')).toBe(false);
    expect(warn).toHaveBeenCalledWith('[qv] refused to open file:///etc/passwd: apps can open http, https and mailto links only.');
    warn.mockRestore();
  });

  it('intercepts plain clicks on outside links and window.open of them', () => {
    interceptExternalLinks(shell.env);
    document.head.innerHTML = '<base href="http://app.test/">';
    document.body.innerHTML = `
      <a id="out" href="https://example.com/page"><span id="inner">out</span></a>
      <a id="dl" href="https://example.com/file.zip" download>dl</a>
      <a id="own" href="#/inside">own</a>`;
    const click = (id: string, init: MouseEventInit = {}) => {
      const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init });
      document.getElementById(id)!.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(click('inner')).toBe(true);
    expect(click('out', { ctrlKey: true })).toBe(false);
    expect(click('dl')).toBe(false);
    expect(click('own')).toBe(false);
    expect(window.open('https://example.org/')).toBeNull();
    expect(shell.ofType('qv-open-external').map((m) => m.url)).toEqual(['https://example.com/page', 'https://example.org/']);
  });
});

describe('dialogs', () => {
  it('throw the sandbox texts', () => {
    replaceDialogs(shell.env);
    expect(() => window.alert('x')).toThrow(
      '[qv] window.alert() is unavailable inside the app sandbox (no allow-modals, so it would silently no-op). Build an in-app notice instead.',
    );
    expect(() => window.confirm('x')).toThrow(/Build an in-app dialog instead\.$/);
    expect(() => window.prompt('x')).toThrow(
      '[qv] window.prompt() is unavailable inside the app sandbox (no allow-modals, so it would silently no-op). Build an in-app dialog instead.',
    );
  });
});

describe('console forwarding', () => {
  it('forwards console lines and uncaught errors up to the limit, marking the last console line muted', () => {
    const originals = (['log', 'info', 'warn', 'error', 'debug'] as const).map((level) => [level, console[level]] as const);
    for (const [level] of originals) console[level] = () => {};
    try {
      startConsoleForwarding(shell.env, 5);
      const err = new TypeError('bad');
      console.log('a', 1, { b: 2 }, err, 10n);
      window.dispatchEvent(new ErrorEvent('error', { message: 'boom', filename: 'app.js', lineno: 7 }));
      console.warn('x'.repeat(3000));
      console.info('four');
      console.debug('five');
      console.error('six');
      window.dispatchEvent(new ErrorEvent('error', { message: 'late' }));
      const logs = shell.ofType('qv-app-log');
      expect(logs.map((m) => [m.level, String(m.text).slice(0, 40), m.muted])).toEqual([
        ['log', 'a 1 {"b":2} TypeError: bad 10', undefined],
        ['error', 'boom (app.js:7)', undefined],
        ['warn', 'x'.repeat(40), undefined],
        ['info', 'four', undefined],
        ['debug', 'five', true],
      ]);
      expect(String(logs[2].text)).toHaveLength(2000);
      expect(typeof logs[0].at).toBe('number');
    } finally {
      for (const [level, fn] of originals) console[level] = fn;
    }
  });
});
