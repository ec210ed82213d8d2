// Dark mode reaches every control in the real window: on the encryption gate,
// the Security tab and the Appearance page the fields, check boxes and colour
// wells are drawn on dark backgrounds, empty fields show their placeholder as
// a hint rather than as text, and the scrollbar is drawn dark. Each screen is
// photographed light and dark at 1600×1000 and 800×600.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { startOwnService } from '../lib/other-device.mjs';
import { pixelLuminance, readPng } from '../lib/png.mjs';
import {
  KEYS, buttonState, clickButton, goTo, photographAtSizes, pressKey, setMode, setWindowSize, showing, startSignedIn, typeInto, waitScreen,
  waitShowing, waitText, WINDOW_SIZES, picturedSteps,
} from '../lib/window-actions.mjs';

const PASSPHRASE = 'dark controls passphrase';
// A dark surface: the palettes' dark backgrounds are all far below this relative luminance; their light ones far above.
const DARK = 0.06;

let service;
let program;

before(async () => {
  let base;
  ({ service, base } = await startOwnService());
  const ada = createAccount(service, { name: 'Ada Quill', email: 'ada@example.test', password: 'a-long-password' });
  service.addWorkspace(ada.id, 'Field notes');
  program = await startSignedIn('dark-controls', { service, base, user: ada });
  await setWindowSize(program, WINDOW_SIZES[0]);
});

after(async () => {
  await program?.stop();
  await service?.close();
});

const step = picturedSteps('dark-controls', () => program);

/**
 * For every element the selector finds: its background's relative luminance
 * (null when it has none of its own) and the colour scheme it is drawn in.
 */
const controls = (css) => program.exec(`
  const luminance = (colour) => {
    const m = colour.match(/rgba?\\(([^)]*)\\)/);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    if (a === 0) return null;
    const lin = (c) => { const s = c / 255; return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  return [...document.querySelectorAll(arguments[0])].map((el) => {
    const style = getComputedStyle(el);
    return {
      what: el.getAttribute('aria-label') || el.getAttribute('placeholder') || el.type,
      background: luminance(style.backgroundColor),
      scheme: style.colorScheme,
    };
  });`, [css]);

async function assertDarkControls(css, count) {
  const found = await controls(css);
  assert.ok(found.length >= count, `${found.length} of ${css}`);
  for (const control of found) {
    assert.ok(control.background !== null && control.background < DARK, `${control.what}: background luminance ${control.background}`);
  }
}

/** The brightest pixel inside each element the selector finds (borders left out), from a screenshot. */
async function brightestInside(css, shot) {
  await program.exec('document.activeElement?.blur?.()');
  // Only what the window shows is in the screenshot.
  const boxes = await program.exec(`return [...document.querySelectorAll(arguments[0])]
    .map((el) => el.getBoundingClientRect())
    .filter((r) => r.width > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth)
    .map((r) => [Math.round(r.left) + 3, Math.round(r.top) + 3, Math.round(r.right) - 4, Math.round(r.bottom) - 4]);`, [css]);
  const image = readPng(await program.screenshot(shot));
  return boxes.map(([left, top, right, bottom]) => {
    let brightest = 0;
    for (let y = top; y <= bottom; y++) for (let x = left; x <= right; x++) brightest = Math.max(brightest, pixelLuminance(image.at(x, y)));
    return brightest;
  });
}

/** Empty fields in dark mode show their placeholder fainter than text: its brightest pixels stay well below the text colour's. */
async function assertHintsFaint(css, count, shot) {
  const brightest = await brightestInside(css, shot);
  assert.ok(brightest.length >= count, `${brightest.length} of ${css}`);
  const textLuminance = await program.exec(`
    const [r, g, b] = getComputedStyle(document.querySelector(arguments[0])).color.match(/[\\d.]+/g).map(Number);
    const lin = (c) => { const s = c / 255; return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);`, [css]);
  for (const value of brightest) {
    assert.ok(value > 0.05, 'the placeholder is drawn');
    assert.ok(value < textLuminance * 0.6, `a placeholder drawn at luminance ${value.toFixed(2)}, text at ${textLuminance.toFixed(2)}`);
  }
}

/** The brightest pixel of the scrollbar's strip along the right edge of the scrolling element. */
async function scrollbarBrightness(css, shot) {
  await program.exec(`const el = document.querySelector(arguments[0]); el.scrollTop = 40; el.dispatchEvent(new Event('scroll'));`, [css]);
  const [left, top, right, bottom, overflows] = await program.exec(`
    const el = document.querySelector(arguments[0]);
    const r = el.getBoundingClientRect();
    return [Math.round(r.right) - 12, Math.round(r.top) + 8, Math.round(r.right) - 1, Math.round(r.bottom) - 8, el.scrollHeight > el.clientHeight];`, [css]);
  assert.ok(overflows, `${css} scrolls`);
  const image = readPng(await program.screenshot(shot));
  let brightest = 0;
  for (let y = top; y < bottom; y += 2) for (let x = left; x <= right; x++) brightest = Math.max(brightest, pixelLuminance(image.at(x, y)));
  return brightest;
}

step('the gate: the passphrase fields and the recovery key’s check box are dark in dark mode', async () => {
  await waitShowing(program, 'input[aria-label="confirm passphrase"]');
  await setMode(program, 'dark');
  assert.equal(await program.exec('return getComputedStyle(document.documentElement).colorScheme'), 'dark');
  await assertDarkControls('.qv-enc-screen input', 2);
  await assertHintsFaint('.qv-enc-screen input[placeholder]', 1, 'dark-controls-gate-hints.png');
  await setMode(program, 'light');
  await photographAtSizes(program, 'dark-controls-gate-setup');

  await setWindowSize(program, WINDOW_SIZES[0]);
  await typeInto(program, 'input[aria-label="encryption passphrase"]', PASSPHRASE);
  await typeInto(program, 'input[aria-label="confirm passphrase"]', `${PASSPHRASE}${KEYS.enter}`);
  await waitShowing(program, '[data-testid=recovery-key]');
  await setMode(program, 'dark');
  await assertDarkControls('input[type="checkbox"]', 1);
  await setMode(program, 'light');
  await photographAtSizes(program, 'dark-controls-gate-recovery-key');

  // Ticked, the box is drawn in the accent and Continue opens the workspace.
  await program.exec(`document.querySelector('input[type="checkbox"]').click()`);
  await program.waitFor(async () => (await buttonState(program, 'Continue')) === 'enabled', 'Continue enabled');
  await setMode(program, 'dark');
  const ticked = await controls('input[type="checkbox"]');
  assert.ok(ticked[0].background > DARK, 'a ticked box is drawn in the accent');
  await setMode(program, 'light');
  await clickButton(program, 'Continue');
  await waitScreen(program, 'WorkspaceView');
});

step('Security: password fields read as empty, and the fields and scrollbar are dark in dark mode', async () => {
  await setWindowSize(program, WINDOW_SIZES[0]);
  await goTo(program, '/settings/security');
  await waitText(program, 'Change password');
  await setMode(program, 'dark');
  await assertDarkControls('input[type="password"]', 5);
  await assertHintsFaint('input[type="password"][placeholder]', 3, 'dark-controls-security-hints.png');
  await setWindowSize(program, WINDOW_SIZES[1]);
  assert.equal(await program.exec('return getComputedStyle(document.querySelector(".qv-settings-pane")).colorScheme'), 'dark');
  const brightest = await scrollbarBrightness('.qv-settings-pane', 'dark-controls-security-scrollbar.png');
  // The dark scheme's thumb is a dim grey (about 0.07 here); the light scheme's, drawn on the same page, about 0.18.
  assert.ok(brightest < 0.12, `the scrollbar is drawn light (luminance ${brightest.toFixed(3)})`);
  await setMode(program, 'light');
  await photographAtSizes(program, 'dark-controls-security');
});

step('Appearance: the colour values and colour wells are dark in dark mode', async () => {
  await setWindowSize(program, WINDOW_SIZES[0]);
  await goTo(program, '/settings/appearance');
  await waitScreen(program, 'Appearance');
  await setMode(program, 'dark');
  await assertDarkControls('[data-screen="Appearance"] input[type="text"]', 21);
  await assertDarkControls('[data-screen="Appearance"] input[type="color"]', 21);
  assert.ok(await clickButton(program, 'Import JSON'));
  await assertDarkControls('textarea[aria-label="Theme JSON"]', 1);
  await setMode(program, 'light');
  await photographAtSizes(program, 'dark-controls-appearance');
  assert.ok(await showing(program, '[data-screen="Appearance"]'));
  await setWindowSize(program, WINDOW_SIZES[0]);
});

step('Appearance: leaving a custom theme asks first, starting on Cancel, so Enter keeps the custom colours', async () => {
  await setWindowSize(program, WINDOW_SIZES[0]);
  await typeInto(program, '[data-screen="Appearance"] input[type="text"][aria-label="Accent"]', '0');
  await waitShowing(program, '[data-theme-card="Custom"]');
  await program.exec('document.querySelector(\'[data-theme-card="Plum"]\').click()');
  await waitShowing(program, '[role="dialog"][aria-label="Discard custom theme?"]');
  assert.equal(await program.exec('return document.activeElement?.textContent'), 'Cancel');
  await photographAtSizes(program, 'dark-controls-appearance-discard');
  await pressKey(program, KEYS.enter);
  await program.waitFor(async () => !(await showing(program, '[role="dialog"]')), 'the question to close');
  assert.equal(await program.exec('return localStorage.getItem("qv-color-theme")'), 'Custom');
  await setWindowSize(program, WINDOW_SIZES[0]);
});
