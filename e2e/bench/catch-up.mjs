// Memory and idle CPU of a new device after it caught up a workspace. Run
// under an X server, after `make test-build`:
//
//   PATH=$PWD/node_modules/.bin:$PATH QV_BINARY=$PWD/desktop/build-test/quorvane \
//     xvfb-run -a -s "-screen 0 1600x1000x24" node e2e/bench/catch-up.mjs
//
// Settings (environment): QV_BENCH_CASES (default "20,20000,200x1000": N
// files written once each, or F files of E edits each), QV_BENCH_ROUNDS
// (default 1), QV_BENCH_MIRROR_TIMEOUT_S (default 1800) for the disk mirror
// to write every file.
//
// Each case has an account of its own (with an empty first workspace): the
// device's background pass would otherwise catch up the other cases'
// workspaces during the measurement. Another device (a headless hub in this
// process) writes each workspace file
// by file (and edit by edit: each edit its own frame of the file; the entry
// gets two meta frames a file). Per case and round a
// fresh device (its own HOME, signed in and unlocked, a sync folder of its
// own) opens the workspace's Shared Files and waits until the sidebar counts
// every file and the disk mirror has every file on disk. Then, 10 s later:
// - CPU of all its processes over 10 s against WebKitGTK's MiniBrowser
//   showing a focused text field over the same seconds; goal at most 1.5 ×;
// - PSS of all its processes (UI, web, network).
// Reported: the times to show and to mirror, CPU ratio, PSS per case, and
// PSS of each case over the first (20 files); goals: 20,000 files at most
// 2.5 ×, 200 files × 1,000 edits at most 2 ×.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { goTo } from '../lib/window-actions.mjs';
import {
  benchAccount, cpuOver, fillWorkspace, median, mib, newDevice, noteText, percent, programPids, pss, ratioText, seconds, settleInPage,
  sleep, startIdleBrowser, tempFolder,
} from './support.mjs';

const CASES = (process.env.QV_BENCH_CASES ?? '20,20000,200x1000').split(',');
const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 1);
const MIRROR_TIMEOUT_MS = Number(process.env.QV_BENCH_MIRROR_TIMEOUT_S ?? 1800) * 1000;

function filesUnder(folder) {
  let count = 0;
  const walk = (dir) => {
    let entries;
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      if (entry.isDirectory()) walk(join(dir, entry.name));
      else count++;
    }
  };
  walk(folder);
  return count;
}

/**
 * Writes `files` files, each edited `edits` times: every edit is its own
 * frame of the file, as someone typing makes them; the file's entry gets its
 * id and, at the end, its size (two meta frames a file).
 */
async function fillEdited(account, workspace, files, edits) {
  const hub = await account.open(workspace);
  try {
    let next = 0;
    const worker = async () => {
      while (next < files) {
        const i = next++;
        const path = `edited/file ${i}.md`;
        await hub.files.writeFile(path, noteText(i));
        const doc = await hub.openWire(hub.meta.getMap('fileMeta').get(path).get('fileId'));
        const text = doc.getText('content');
        for (let e = 0; e < edits; e++) {
          text.insert(Math.min(40, text.length), `edit ${e} `);
          if (text.length > 2000) text.delete(1500, text.length - 1500);
          if (e % 50 === 49) await hub.flush();
        }
        await hub.flush();
        await hub.files.writeFile(path, text.toString());
      }
    };
    await Promise.all(Array.from({ length: 16 }, worker));
  } finally {
    await hub.close();
  }
}

const SHOWN = `
  const [count, timeoutMs] = arguments;
  const done = arguments[arguments.length - 1];
  const started = performance.now();
  const check = () => {
    const link = [...document.querySelectorAll('a')].find((a) => a.textContent.startsWith('Shared Files'));
    if (link?.textContent === 'Shared Files' + count && document.querySelector('[data-screen="SharedFiles"] [role="treeitem"]')) return done(true);
    if (performance.now() - started > timeoutMs) return done(false);
    setTimeout(check, 100);
  };
  check();`;

const browser = await startIdleBrowser();
const results = [];
const accounts = [];
try {
  for (const workload of CASES) {
    const [files, edits] = workload.split('x').map(Number);
    const account = await benchAccount();
    accounts.push(account);
    const workspace = await account.addWorkspace(`Catch-up ${workload}`);
    const filling = performance.now();
    if (edits) await fillEdited(account, workspace, files, edits);
    else await fillWorkspace(account, workspace, files, { log: console.log });
    console.log(`${workload}: written by the other device in ${seconds(performance.now() - filling)}`);
    for (let round = 0; round < ROUNDS; round++) {
      const folder = tempFolder('qv-bench-sync-');
      const program = await newDevice(account, `bench-catch-up-${workload}-${round}`, { syncFolder: folder.path });
      try {
        const started = performance.now();
        await goTo(program, `/w/${workspace.id}/shared`);
        const shown = await settleInPage(program, SHOWN, [files, MIRROR_TIMEOUT_MS], MIRROR_TIMEOUT_MS + 60_000);
        const shownMs = performance.now() - started;
        if (!shown) throw new Error(`${workload}: the window did not show ${files} files`);
        const onDisk = join(folder.path, workspace.name);
        while (filesUnder(onDisk) < files && performance.now() - started < MIRROR_TIMEOUT_MS) await sleep(1000);
        const mirrored = filesUnder(onDisk);
        const mirroredMs = performance.now() - started;
        await sleep(10_000);
        const cpu = await cpuOver({ window: () => programPids(program), minibrowser: browser.pids }, 10_000);
        const memory = pss(programPids(program));
        const byName = Object.entries(memory.by).map(([name, kib]) => `${name} ${mib(kib)}`).join(', ');
        results.push({ workload, pss: memory.total, cpuRatio: cpu.window.share / cpu.minibrowser.share });
        console.log(`  round ${round + 1}: shown after ${seconds(shownMs)}; ${mirrored} of ${files} files on disk after ${seconds(mirroredMs)}`);
        console.log(`    10 s later: CPU window ${percent(cpu.window.share)}, MiniBrowser ${percent(cpu.minibrowser.share)} (ratio ${(cpu.window.share / cpu.minibrowser.share).toFixed(2)}, goal ≤ 1.5); PSS ${mib(memory.total)} (${byName})`);
      } finally {
        await program.stop();
        await folder.remove();
      }
    }
  }
  const first = results.filter((r) => r.workload === CASES[0]);
  const base = median(first.map((r) => r.pss));
  for (const workload of CASES.slice(1)) {
    const of = results.filter((r) => r.workload === workload);
    console.log(`PSS after ${workload} over ${CASES[0]}: ${ratioText(of.map((r) => r.pss / base))} (goals: 20000 ≤ 2.5, 200x1000 ≤ 2)`);
  }
  console.log(`CPU 10 s after the mirror finished, over MiniBrowser: ${ratioText(results.map((r) => r.cpuRatio))} (goal ≤ 1.5)`);
} finally {
  await browser.stop();
  for (const account of accounts) await account.close();
}
