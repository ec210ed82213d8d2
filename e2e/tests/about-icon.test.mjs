// Help › About shows the program's icon as the desktop entry installed it,
// not GTK's missing-image icon. The program runs on an X server of this
// file's own whose screen is a file (Xvfb -fbdir), so the test reads the
// dialog's pixels.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);
const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const scratch = mkdtempSync(join(tmpdir(), 'qv-e2e-about-'));
const screenFile = join(scratch, 'Xvfb_screen0');
const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x900x24', '-fbdir', scratch, '-nolisten', 'tcp'], {
  stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
});
process.env.DISPLAY = `:${await new Promise((resolve) => xvfb.stdio[3].once('data', (d) => resolve(String(d).trim())))}`;
const { Program, removeFolder, binary } = await import('../lib/program.mjs');

let program;
const home = join(scratch, 'home');

before(async () => {
  mkdirSync(home);
  await run('bash', [join(repo, 'desktop', 'packaging', 'install-desktop-entry.sh'), binary], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, '.local', 'share'), XDG_CONFIG_HOME: join(home, '.config') },
  });
  program = await Program.start({ name: 'about-icon', home });
});
after(async () => {
  await program?.stop();
  xvfb.kill('SIGTERM');
  await removeFolder(scratch);
});

// The pixels of a screen rectangle as [r, g, b] from the X window dump Xvfb keeps.
function screenPixels({ x, y, width, height }) {
  const dump = readFileSync(screenFile);
  const field = (i) => dump.readUInt32BE(i * 4);
  const [headerSize, bitsPerPixel, bytesPerLine, colours] = [field(0), field(11), field(12), field(19)];
  assert.equal(bitsPerPixel, 32);
  const start = headerSize + colours * 12;
  const pixels = [];
  for (let row = y; row < y + height; row++)
    for (let column = x; column < x + width; column++) {
      const at = start + row * bytesPerLine + column * 4;
      pixels.push([dump[at + 2], dump[at + 1], dump[at]]);
    }
  return pixels;
}

async function geometry(id) {
  const { stdout } = await run('xwininfo', ['-id', id]);
  const value = (name) => Number(stdout.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
  return { x: value('Absolute upper-left X'), y: value('Absolute upper-left Y'), width: value('Width'), height: value('Height') };
}

test('Help › About shows the installed icon', async () => {
  const [main] = await program.waitFor(async () => {
    const found = await program.xWindows('Quorvane');
    return found.length ? found : null;
  }, 'the main window');
  await run('xdotool', ['windowfocus', '--sync', main.id]);
  await run('xdotool', ['key', 'F10']);
  await run('xdotool', ['key', '--delay', '80', 'Right', 'Right', 'Right', 'Down', 'Return']);
  const [about] = await program.waitFor(async () => {
    const found = await program.xWindows('About Quorvane');
    return found.length ? found : null;
  }, 'the About dialog');
  // The icon's navy, which neither GTK's theme nor its missing-image icon uses.
  const navy = ([r, g, b]) => Math.abs(r - 0x2d) < 12 && Math.abs(g - 0x3a) < 12 && Math.abs(b - 0x8c) < 12;
  const box = await geometry(about.id);
  // The installed 128-pixel icon, not the window's small one: more navy than 64 x 64 pixels.
  await program.waitFor(() => screenPixels(box).filter(navy).length > 64 * 64, 'the icon in the About dialog', 10000);
  await run('xdotool', ['windowfocus', '--sync', about.id]);
  await run('xdotool', ['key', 'Escape']);
});
