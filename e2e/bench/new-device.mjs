// A new device opening a big workspace, against a headless hub reading the
// same history. Run under an X server, after `make test-build`:
//
//   PATH=$PWD/node_modules/.bin:$PATH QV_BINARY=$PWD/desktop/build-test/quorvane \
//     xvfb-run -a -s "-screen 0 1600x1000x24" node e2e/bench/new-device.mjs
//
// Settings (environment): QV_BENCH_SIZES (default "1000,2000,20000"),
// QV_BENCH_ROUNDS (default 3; the largest size runs QV_BENCH_BIG_ROUNDS,
// default 2), QV_BENCH_TIMEOUT_S (default 900) per window round. The window
// always has a sync folder of its own (the program sets one at start anyway),
// so its disk mirror runs as it does for users.
//
// Another device (a headless hub in this process) writes each workspace file
// by file, as people do: about two meta frames per file. Then, round by
// round, alternating which goes first:
// - headless: from opening a hub until all N paths are listed;
// - window: a fresh device (its own HOME, signed in and unlocked on an empty
//   workspace) opens the workspace's Shared Files; from opening the route
//   until the sidebar's count reads N and the tree's rows are drawn.
// Reported per size: both medians, the window/headless ratio per round as
// median (range); goal at most 3. Then window time of each size over the
// previous one; goal: twice the files at most 2.2 × the time.
import { benchAccount, fillWorkspace, median, newDevice, ratioText, seconds, settleInPage, tempFolder } from './support.mjs';

const SIZES = (process.env.QV_BENCH_SIZES ?? '1000,2000,20000').split(',').map(Number);
const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 3);
const BIG_ROUNDS = Number(process.env.QV_BENCH_BIG_ROUNDS ?? 2);
const TIMEOUT_MS = Number(process.env.QV_BENCH_TIMEOUT_S ?? 900) * 1000;

async function headlessRound(account, workspace, count) {
  const started = performance.now();
  const hub = await account.open(workspace);
  try {
    const listed = hub.listPaths().length;
    if (listed < count) throw new Error(`headless hub listed ${listed} of ${count}`);
    return performance.now() - started;
  } finally {
    await hub.close();
  }
}

// In the page: open the route, then on every frame look for the count and the rows.
const SHOW_AND_WAIT = `
  const [path, count, timeoutMs] = arguments;
  const done = arguments[arguments.length - 1];
  const started = performance.now();
  history.pushState(null, '', path);
  dispatchEvent(new PopStateEvent('popstate'));
  const shown = () => {
    const link = [...document.querySelectorAll('a')].find((a) => a.textContent.startsWith('Shared Files'));
    return link?.textContent === 'Shared Files' + count && !!document.querySelector('[data-screen="SharedFiles"] [role="treeitem"]');
  };
  const check = () => {
    if (shown()) return done({ ok: true, ms: performance.now() - started });
    if (performance.now() - started > timeoutMs) {
      const link = [...document.querySelectorAll('a')].find((a) => a.textContent.startsWith('Shared Files'));
      return done({ ok: false, seen: link?.textContent ?? null });
    }
    requestAnimationFrame(check);
  };
  check();`;

async function windowRound(account, workspace, count, name) {
  const folder = tempFolder('qv-bench-sync-');
  const program = await newDevice(account, name, { syncFolder: folder.path });
  try {
    const result = await settleInPage(program, SHOW_AND_WAIT, [`/w/${workspace.id}/shared`, count, TIMEOUT_MS], TIMEOUT_MS + 60_000);
    if (!result.ok) throw new Error(`the window showed "${result.seen}" after ${TIMEOUT_MS / 1000} s, not ${count} files`);
    return result.ms;
  } finally {
    await program.stop();
    await folder.remove();
  }
}

const account = await benchAccount();
const results = [];
try {
  for (const count of SIZES) {
    const workspace = await account.addWorkspace(`Bench ${count}`);
    const filling = performance.now();
    await fillWorkspace(account, workspace, count, { log: console.log });
    console.log(`${count} files written by the other device in ${seconds(performance.now() - filling)}`);
    const rounds = count === Math.max(...SIZES) && SIZES.length > 1 ? BIG_ROUNDS : ROUNDS;
    const headless = [];
    const window = [];
    for (let round = 0; round < rounds; round++) {
      const order = round % 2 ? ['window', 'headless'] : ['headless', 'window'];
      for (const side of order) {
        if (side === 'headless') headless.push(await headlessRound(account, workspace, count));
        else window.push(await windowRound(account, workspace, count, `bench-new-device-${count}-${round}`));
      }
      console.log(`  round ${round + 1}: headless ${seconds(headless.at(-1))}, window ${seconds(window.at(-1))}`);
    }
    const ratios = window.map((ms, i) => ms / headless[i]);
    results.push({ count, headless, window });
    console.log(`${count} files: headless ${seconds(median(headless))}, window ${seconds(median(window))}; window/headless ${ratioText(ratios)} (goal ≤ 3)`);
  }
  for (let i = 1; i < results.length; i++) {
    const [a, b] = [results[i - 1], results[i]];
    const growth = median(b.window) / median(a.window);
    const per = Math.log(growth) / Math.log(b.count / a.count);
    console.log(`window ${a.count} -> ${b.count} files: ${growth.toFixed(2)} × the time (${(2 ** per).toFixed(2)} × per doubling; goal ≤ 2.2)`);
  }
} finally {
  await account.close();
}
