// Error text and links (drawn in the accent) stay readable on every surface
// they sit on, in every built-in theme and mode; so do the labels on accent
// and error buttons. Faint incidental text (line numbers, hints) is not held
// to this.
import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { contrast, parseColour } from './contrast-test-support.ts';
import { BUILT_IN_THEMES, BUILT_IN_THEME_NAMES } from './palettes.ts';

const READABLE = 4.5;
const SURFACES = ['--qv-bg', '--qv-bg-sub', '--qv-bg-elev'];

/** [theme, mode, text token, surface token] for every pair that must be readable. */
function pairs(themeNames: string[]) {
  const out: [string, 'light' | 'dark', string, string][] = [];
  for (const name of themeNames) {
    for (const mode of ['light', 'dark'] as const) {
      for (const text of ['--qv-err', '--qv-accent']) for (const surface of SURFACES) out.push([name, mode, text, surface]);
      // Button labels: the accent's, and a destructive button's on the error colour.
      out.push([name, mode, '--qv-accent-fg', '--qv-accent'], [name, mode, '--qv-accent-fg', '--qv-err']);
    }
  }
  return out;
}

describe('colour parsing', () => {
  test.each([
    ['#2c2a27', [44, 42, 39, 1]],
    ['#fff', [255, 255, 255, 1]],
    ['rgba(255,255,255,0.05)', [255, 255, 255, 0.05]],
    ['oklch(1 0 0)', [255, 255, 255, 1]],
    ['oklch(0 0 0 / 0.14)', [0, 0, 0, 0.14]],
  ] as const)('%s', (value, rgba) => {
    parseColour(value).forEach((channel, i) => expect(channel).toBeCloseTo(rgba[i], 1));
  });

  test('the contrast the issue measured: the old dark Letterpress error on its cards', () => {
    expect(contrast(parseColour('#a85858'), parseColour('#2c2a27'))).toBeCloseTo(2.86, 2);
  });
});

describe('every built-in theme', () => {
  test('has nine themes to check', () => expect(Object.keys(BUILT_IN_THEMES)).toEqual(BUILT_IN_THEME_NAMES));

  test.each(pairs(BUILT_IN_THEME_NAMES))('%s %s: %s on %s', (name, mode, text, surface) => {
    const palette = BUILT_IN_THEMES[name][mode];
    expect(contrast(parseColour(palette[text]), parseColour(palette[surface]))).toBeGreaterThanOrEqual(READABLE);
  });
});

describe('the stylesheet’s own palette (shown before a theme applies)', () => {
  const css = readFileSync(new URL('./themes.css', import.meta.url), 'utf8');
  const block = (selector: string) => {
    const start = css.indexOf(`${selector} {`);
    const body = css.slice(start, css.indexOf('}', start));
    return Object.fromEntries([...body.matchAll(/(--qv-[a-z0-9-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
  };
  const light = block(':root');
  const sheet: Record<string, Record<'light' | 'dark', Record<string, string>>> = { Stylesheet: { light, dark: { ...light, ...block(':root.dark') } } };

  test.each(pairs(Object.keys(sheet)))('%s %s: %s on %s', (_name, mode, text, surface) => {
    const palette = sheet.Stylesheet[mode];
    expect(contrast(parseColour(palette[text]), parseColour(palette[surface]))).toBeGreaterThanOrEqual(READABLE);
  });
});
