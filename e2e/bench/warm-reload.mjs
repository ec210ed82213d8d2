// Reloading the window onto a big workspace's Shared Files, again and again.
// Run under an X server, after `make test-build`:
//
//   PATH=$PWD/node_modules/.bin:$PATH QV_BINARY=$PWD/desktop/build-test/quorvane \
//     xvfb-run -a -s "-screen 0 1600x1000x24" node e2e/bench/warm-reload.mjs
//
// Settings (environment): QV_BENCH_FILES (default 2000), QV_BENCH_RELOADS
// (default 3), QV_BENCH_ROUNDS (default 2; each a fresh device),
// QV_BENCH_SETTLE_S (default 5): the pause before each reload,
// QV_BENCH_MIRROR_TIMEOUT_S (default 900): the longest wait for the mirror.
//
// Another device (a headless hub in this process) writes the workspace file
// by file. A fresh device (its own HOME, signed in and unlocked, a sync
// folder of its own) opens the workspace's Shared Files and waits until the
// sidebar counts every file, the disk mirror has every file on disk and the
// pause has passed. Then it reloads the page on that route, QV_BENCH_RELOADS
// times; each reload is timed from the start of the page's navigation until
// the count reads N and the tree's rows are drawn. Reported per round: the
// first open and each reload; the last reload over the first, median
// (range); goal at most 1.2.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { goTo } from '../lib/window-actions.mjs';
import { benchAccount, fillWorkspace, newDevice, ratioText, seconds, settleInPage, sleep, tempFolder } from './support.mjs';

const FILES = Number(process.env.QV_BENCH_FILES ?? 2000);
const RELOADS = Number(process.env.QV_BENCH_RELOADS ?? 3);
const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 2);
const SETTLE_MS = Number(process.env.QV_BENCH_SETTLE_S ?? 5) * 1000;
const TIMEOUT_MS = 900_000;
const MIRROR_TIMEOUT_MS = Number(process.env.QV_BENCH_MIRROR_TIMEOUT_S ?? 900) * 1000;

const countFiles = (dir) => {
  try {
    return readdirSync(dir, { recursive: true, withFileTypes: true }).filter((e) => e.isFile()).length;
  } catch {
    return 0;
  }
};

// Since the start of this page's navigation, until the count and the rows show.
const SHOWN_SINCE_NAVIGATION = `
  const [count, timeoutMs] = arguments;
  const done = arguments[arguments.length - 1];
  const check = () => {
    const link = [...document.querySelectorAll('a')].find((a) => a.textContent.startsWith('Shared Files'));
    if (link?.textContent === 'Shared Files' + count && document.querySelector('[data-screen="SharedFiles"] [role="treeitem"]')) return done(performance.now());
    if (performance.now() > timeoutMs) return done(null);
    requestAnimationFrame(check);
  };
  check();`;

async function reloadAndTime(program) {
  await program.exec('window.__beforeReload = true; location.reload()');
  await program.waitFor(
    () => program.exec('return !window.__beforeReload && document.readyState !== "loading"').catch(() => false),
    'the reloaded page', TIMEOUT_MS,
  );
  const ms = await settleInPage(program, SHOWN_SINCE_NAVIGATION, [FILES, TIMEOUT_MS], TIMEOUT_MS + 60_000);
  if (ms === null) throw new Error('the reloaded window did not show every file');
  return ms;
}

const account = await benchAccount();
try {
  const workspace = await account.addWorkspace('Reloads');
  await fillWorkspace(account, workspace, FILES);
  const ratios = [];
  for (let round = 0; round < ROUNDS; round++) {
    const folder = tempFolder('qv-bench-sync-');
    const program = await newDevice(account, `bench-warm-reload-${round}`, { syncFolder: folder.path });
    try {
      const started = performance.now();
      await goTo(program, `/w/${workspace.id}/shared`);
      await settleInPage(program, SHOWN_SINCE_NAVIGATION, [FILES, Number.MAX_SAFE_INTEGER], TIMEOUT_MS);
      const firstMs = performance.now() - started;
      while (countFiles(join(folder.path, workspace.name)) < FILES && performance.now() - started < MIRROR_TIMEOUT_MS) await sleep(1000);
      const mirroredMs = performance.now() - started;
      await sleep(SETTLE_MS);
      const reloads = [];
      for (let i = 0; i < RELOADS; i++) {
        reloads.push(await reloadAndTime(program));
        await sleep(SETTLE_MS);
      }
      ratios.push(reloads.at(-1) / reloads[0]);
      console.log(`  round ${round + 1}: first open ${seconds(firstMs)} (mirrored after ${seconds(mirroredMs)}); reloads ${reloads.map(seconds).join(', ')}`);
    } finally {
      await program.stop();
      await folder.remove();
    }
  }
  console.log(`${FILES} files: reload ${RELOADS} over reload 1: ${ratioText(ratios)} (goal ≤ 1.2)`);
} finally {
  await account.close();
}
