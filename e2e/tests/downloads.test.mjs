// Downloads in the real window: the recovery key downloaded twice from the
// encryption gate lands twice in the user's Downloads folder (the XDG one,
// made when missing), the second time under a free name, never over the
// first, readable by the user alone; the window says where each went. With
// no Downloads folder configured it lands in the home folder. The notice is
// photographed light and dark at 1600×1000 and 800×600.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, statSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { startOwnService } from '../lib/other-device.mjs';
import { Program, removeFolder } from '../lib/program.mjs';
import { KEYS, clickButton, photographAtSizes, setWindowSize, signInDevice, typeInto, waitShowing, WINDOW_SIZES } from '../lib/window-actions.mjs';

const KEY_FILE = 'quorvane-recovery-key.txt';

let service;
let base;
const programs = [];
const homes = [];

before(async () => {
  ({ service, base } = await startOwnService());
});

after(async () => {
  for (const program of programs) await program.stop();
  for (const home of homes) await removeFolder(home);
  await service?.close();
});

/** A device whose HOME the test made (with `userDirs` as its XDG user-dirs.dirs), at the recovery key step of the gate. */
async function deviceAtRecoveryKey(name, userDirs) {
  const home = mkdtempSync(join(tmpdir(), 'qv-e2e-downloads-'));
  homes.push(home);
  if (userDirs) {
    mkdirSync(join(home, '.config'), { recursive: true });
    writeFileSync(join(home, '.config', 'user-dirs.dirs'), userDirs);
  }
  const user = createAccount(service, { name: 'Ada Quill', email: `${name}@example.test`, password: 'a-long-password' });
  service.addWorkspace(user.id, 'Field notes');
  const program = await Program.start({ name, home });
  programs.push(program);
  await signInDevice(program, { service, base, user });
  await waitShowing(program, 'input[aria-label="confirm passphrase"]');
  await typeInto(program, 'input[aria-label="encryption passphrase"]', 'downloads passphrase');
  await typeInto(program, 'input[aria-label="confirm passphrase"]', `downloads passphrase${KEYS.enter}`);
  await waitShowing(program, '[data-testid=recovery-key]');
  const recoveryKey = await program.exec('return document.querySelector("[data-testid=recovery-key]").textContent.trim()');
  return { program, home, recoveryKey };
}

const noticeText = (program) => program.exec('return document.querySelector("[data-testid=download-notice]")?.textContent ?? ""');

async function download(program, expectedPath) {
  assert.ok(await clickButton(program, 'Download'));
  await program.waitFor(() => existsSync(expectedPath) && statSync(expectedPath).size > 0, expectedPath, 30000);
  const saved = `Saved ${basename(expectedPath)} in ${dirname(expectedPath)}`;
  await program.waitFor(async () => (await noticeText(program)).includes(saved), `the notice "${saved}"`);
}

test('two downloads of the same name: two files in the Downloads folder, and the window says where each went', async () => {
  const { program, home, recoveryKey } = await deviceAtRecoveryKey('downloads-xdg', 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  await setWindowSize(program, WINDOW_SIZES[0]);
  const folder = join(home, 'Downloads');
  const first = join(folder, KEY_FILE);
  const second = join(folder, 'quorvane-recovery-key (1).txt');

  await download(program, first);
  await download(program, second);
  for (const path of [first, second]) {
    const text = readFileSync(path, 'utf8');
    assert.match(text, /^Quorvane encryption recovery key\n\n/);
    assert.ok(text.includes(`\n${recoveryKey}\n`), `${path} holds the key`);
    assert.equal(statSync(path).mode & 0o777, 0o600, `${path} is the user's alone`);
  }
  assert.ok(!existsSync(join(home, KEY_FILE)), 'nothing went to the home folder');
  await photographAtSizes(program, 'downloads-notice', async () => {
    // The notice goes after a while: bring it back for each picture.
    if (!(await noticeText(program))) await download(program, join(folder, `quorvane-recovery-key (${await nextNumber(folder)}).txt`));
  });

  // Ticked, the box shows its mark; photographed beside the notice's last picture.
  await program.exec(`document.querySelector('input[type="checkbox"]').click()`);
  await program.screenshot('downloads-recovery-key-ticked.png');
});

/** The number the next copy of the key file gets in `folder`. */
async function nextNumber(folder) {
  let n = 1;
  while (existsSync(join(folder, `quorvane-recovery-key (${n}).txt`))) n++;
  return n;
}

test('with no Downloads folder configured the file goes to the home folder', async () => {
  const { program, home } = await deviceAtRecoveryKey('downloads-home', null);
  await download(program, join(home, KEY_FILE));
});
