// Builds the web client as the program embeds it and runs the boot page's
// inline script on fresh documents.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { Window } from 'happy-dom';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

const clientRoot = fileURLToPath(new URL('../../../', import.meta.url));
let outDir = '';
let html = '';
let bootScript = '';

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), 'qv-dist-'));
  await build({
    configFile: join(clientRoot, 'vite.config.ts'),
    logLevel: 'silent',
    build: { outDir, emptyOutDir: true },
  });
  html = readFileSync(join(outDir, 'index.html'), 'utf8');
  const inline = [...html.matchAll(/<script(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/g)];
  expect(inline).toHaveLength(1);
  bootScript = inline[0][1];
}, 60_000);

afterAll(() => {
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

describe('built index.html', () => {
  test('is the boot page: language, charset, viewport, icon, title, empty root, module script, stylesheet', () => {
    const doc = new Window().document;
    doc.write(html);
    expect(doc.documentElement.getAttribute('lang')).toBe('en');
    expect(doc.querySelector('meta[charset]')?.getAttribute('charset')?.toLowerCase()).toBe('utf-8');
    expect(doc.querySelector('meta[name="viewport"]')?.getAttribute('content')).toBe('width=device-width, initial-scale=1');
    const icon = doc.querySelector('link[rel="icon"]');
    expect([icon?.getAttribute('href'), icon?.getAttribute('type')]).toEqual(['/favicon.svg', 'image/svg+xml']);
    expect(doc.title).toBe('Quorvane');
    const root = doc.getElementById('root');
    expect(root?.childNodes.length).toBe(0);
    const modules = doc.querySelectorAll('script[type="module"][src]');
    expect(modules).toHaveLength(1);
    expect(modules[0].getAttribute('src')).toMatch(/^\/assets\/[\w-]+\.js$/);
    expect(doc.querySelector('link[rel="stylesheet"]')?.getAttribute('href')).toMatch(/^\/assets\/[\w-]+\.css$/);
  });

  test('every other file the page needs is a hashed file under assets/, the documentation pages are under docs/, and the icon is there', () => {
    const assets = readdirSync(join(outDir, 'assets'));
    expect(assets.some((f) => f.endsWith('.js'))).toBe(true);
    expect(readdirSync(outDir).sort()).toEqual(['assets', 'docs', 'favicon.svg', 'index.html']);
    // The built-in documentation ships as its Markdown pages, read by the docs viewer.
    expect(readdirSync(join(outDir, 'docs')).every((f) => f.endsWith('.md'))).toBe(true);
    expect(readFileSync(join(outDir, 'favicon.svg'), 'utf8')).toMatch(/^<svg /);
  });

  test('the boot script runs before the module script, in the head', () => {
    const head = html.slice(0, html.indexOf('</head>'));
    expect(head.indexOf(bootScript)).toBeGreaterThan(-1);
    expect(head.indexOf(bootScript)).toBeLessThan(head.indexOf('type="module"'));
  });
});

function runBoot(stored: Record<string, string>, storage?: unknown) {
  const window = new Window();
  for (const [key, value] of Object.entries(stored)) window.localStorage.setItem(key, value);
  const context: Record<string, unknown> = { window, document: window.document };
  if (storage !== undefined) context.window = new Proxy(window, { get: (t, p) => (p === 'localStorage' ? storage : (t as any)[p]) });
  vm.runInNewContext(bootScript, context);
  const root = window.document.documentElement;
  return {
    dark: root.classList.contains('dark'),
    background: root.style.backgroundColor,
    scheme: root.style.getPropertyValue('color-scheme'),
    prop: (name: string) => root.style.getPropertyValue(name),
  };
}

const LIGHT = '#fafaf9';
const DARK = '#1a1a1e';

describe('pre-paint boot script', () => {
  test.each<[string, Record<string, string>, boolean, string]>([
    ['empty storage is light', {}, false, LIGHT],
    ['qv-mode dark', { 'qv-mode': 'dark' }, true, DARK],
    ['qv-mode missing, qv-theme dark', { 'qv-theme': 'dark' }, true, DARK],
    ['qv-mode light wins over qv-theme dark', { 'qv-mode': 'light', 'qv-theme': 'dark' }, false, LIGHT],
    ['an unknown mode is light', { 'qv-mode': 'DARK' }, false, LIGHT],
    ['invalid theme vars are ignored', { 'qv-mode': 'dark', 'qv-theme-vars': '{oops' }, true, DARK],
    ['theme vars that are not an object are ignored', { 'qv-theme-vars': '[1,2]' }, false, LIGHT],
  ])('%s', (_name, stored, dark, background) => {
    const result = runBoot(stored);
    expect(result.dark).toBe(dark);
    expect(normalise(result.background)).toBe(normalise(background));
    expect(result.scheme).toBe(dark ? 'dark' : 'light');
  });

  test('theme variables become style properties and --qv-bg is the background', () => {
    const vars = { '--qv-bg': '#102030', '--qv-text': '#eeeeee' };
    const result = runBoot({ 'qv-mode': 'dark', 'qv-theme-vars': JSON.stringify(vars) });
    expect(result.prop('--qv-bg')).toBe('#102030');
    expect(result.prop('--qv-text')).toBe('#eeeeee');
    expect(normalise(result.background)).toBe(normalise('#102030'));
    expect(result.scheme).toBe('dark');
  });

  test('theme variables without --qv-bg keep the mode background', () => {
    const result = runBoot({ 'qv-theme-vars': JSON.stringify({ '--qv-accent': 'red' }) });
    expect(result.prop('--qv-accent')).toBe('red');
    expect(normalise(result.background)).toBe(normalise(LIGHT));
  });

  test('a storage that throws leaves a light page and no error', () => {
    const throwing = { getItem: () => { throw new Error('denied'); } };
    const result = runBoot({}, throwing);
    expect(result.dark).toBe(false);
    expect(normalise(result.background)).toBe(normalise(LIGHT));
  });
});

// The DOM may report colours as rgb(); compare both forms alike.
function normalise(color: string): string {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color);
  if (hex) return `rgb(${parseInt(hex[1], 16)}, ${parseInt(hex[2], 16)}, ${parseInt(hex[3], 16)})`;
  return color.replace(/\s+/g, ' ');
}
