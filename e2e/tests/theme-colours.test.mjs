// The Appearance page's colour pickers need "#rrggbb"; theme tokens are hex,
// rgb() and oklch() colours, which this webview computes as it likes. The
// conversion runs in the real page, against sRGB values worked out here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Program } from '../lib/program.mjs';
import { loadPageModule } from '../lib/page-module.mjs';
import { oklchToSrgb } from '../../client/src/web/shell/themes/contrast-test-support.ts';

let program;

before(async () => {
  program = await Program.start({ name: 'theme-colours' });
  await loadPageModule(program, 'web/shell/themes/pickerColor.ts', 'qvPickerColor');
});

after(async () => {
  await program?.stop();
});

const channels = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

async function pickerColors(values) {
  return program.exec('return arguments[0].map((v) => window.qvPickerColor.pickerColor(v))', [values]);
}

test('oklch tokens (Accent, Success, Warning, Error, with and without alpha) become their sRGB hex', async () => {
  const tokens = [
    ['oklch(0.62 0.16 250)', [0.62, 0.16, 250]],
    ['oklch(0.66 0.14 150)', [0.66, 0.14, 150]],
    ['oklch(0.78 0.15 80)', [0.78, 0.15, 80]],
    ['oklch(0.62 0.18 25)', [0.62, 0.18, 25]],
    ['oklch(0.68 0.14 155 / 0.14)', [0.68, 0.14, 155]],
    ['oklch(72% .16 155)', [0.72, 0.16, 155]],
  ];
  const got = await pickerColors(tokens.map(([value]) => value));
  tokens.forEach(([value, lch], i) => {
    assert.match(got[i], /^#[0-9a-f]{6}$/, `${value} -> ${got[i]}`);
    const want = oklchToSrgb(...lch);
    channels(got[i]).forEach((channel, c) => {
      assert.ok(Math.abs(channel - want[c]) <= 2, `${value} -> ${got[i]}, want about rgb(${want.map((x) => x.toFixed(1)).join(', ')})`);
    });
  });
});

test('rgb, hsl and hex tokens keep their exact colour; a non-colour is black', async () => {
  const cases = [
    ['#3E5C4E', '#3E5C4E'],
    ['#fff', '#ffffff'],
    ['rgb(62, 92, 78)', '#3e5c4e'],
    ['rgb(62 92 78)', '#3e5c4e'],
    ['rgba(44,43,41,0.10)', '#2c2b29'],
    ['rgba(255,255,255,0.05)', '#ffffff'],
    ['hsl(120 100% 25%)', '#008000'],
    ['not a colour', '#000000'],
    ['', '#000000'],
  ];
  assert.deepEqual(await pickerColors(cases.map(([value]) => value)), cases.map(([, hex]) => hex));
});
