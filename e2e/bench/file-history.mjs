// The History of a file with 50,000 versions against the same screen over a
// file with 1,000, in one run of the real window against devservice: another
// member's headless hub writes both files edit by edit (a base text, then one
// small replacement per frame, so both end about the same size). The History
// view is mounted in the real page of a window whose workspace sync is not
// running: a new device catching up 50,000 frames is the sync's cost, which
// would otherwise swamp what History costs. Run under an X server, with Node 22:
//
//   QV_BINARY=desktop/build-test/quorvane xvfb-run -a node e2e/bench/file-history.mjs
//
// The two files alternate over several rounds. Each round opens History in a
// fresh window and reports:
// - rows of the version list in the page once it shows (bounded whatever the count);
// - the peak PSS of all the program's processes while History is open;
// - the median time of one step to the neighbouring version (scrubber moved
//   by one, until the new text is painted);
// - the longest gap of a 20 ms timer in the page while History loads and
//   steps (the window answering), and the time until the newest text shows.
// Ratios are the 50,000-version file's medians over the 1,000-version file's.
import 'fake-indexeddb/auto';
import { readdirSync, readFileSync } from 'node:fs';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { toBase64 } from '../../client/src/shared/crypto/primitives.ts';
import { readFileId } from '../../client/src/shared/files/workspace-meta.ts';
import { OtherDevice, startOwnService } from '../lib/other-device.mjs';
import { loadPageModule } from '../lib/page-module.mjs';
import { Program } from '../lib/program.mjs';
import { showing } from '../lib/window-actions.mjs';

const COUNTS = (process.env.QV_BENCH_VERSIONS ?? '1000,50000').split(',').map(Number);
const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 3);
const STEPS = Number(process.env.QV_BENCH_STEPS ?? 25);
const BASE = Array.from({ length: 400 }, (_, i) => `line ${i}: notes kept over a long time, edited a word at a time\n`).join('');

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

/** The program's process and all its descendants (web and network processes). */
function processTree(root) {
  const out = [root];
  for (let i = 0; i < out.length; i++) {
    for (const task of readdirSync(`/proc/${out[i]}/task`)) {
      let children = '';
      try {
        children = readFileSync(`/proc/${out[i]}/task/${task}/children`, 'utf8');
      } catch {}
      for (const entry of children.trim().split(/\s+/)) if (entry) out.push(Number(entry));
    }
  }
  return out;
}

function pssKb(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const match = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (match) total += Number(match[1]);
    } catch {}
  }
  return total;
}

/** A file of `count` versions: the base text, then one small replacement per frame. */
async function writeVersions(hub, path, count) {
  await hub.files.writeFile(path, BASE);
  const doc = await hub.openWire(readFileId(hub.meta, path));
  const text = doc.getText('content');
  let seed = count;
  const random = (n) => {
    seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff;
    return (seed >>> 8) % n;
  };
  for (let i = 1; i < count; i++) {
    const at = random(text.length - 8);
    doc.transact(() => {
      text.delete(at, 4);
      text.insert(at, `v${String(i % 1000).padStart(3, '0')}`);
    });
    if (i % 2000 === 0) await hub.flush();
  }
  await hub.flush();
  return readFileId(hub.meta, path);
}

async function main() {
  const { service, base } = await startOwnService();
  const ada = createAccount(service, { name: 'Ada Quill', email: 'ada@example.test', password: 'a-long-password' });
  const bea = createAccount(service, { name: 'Bea Stone', email: 'bea@example.test', password: 'a-long-password' });
  const workspace = service.addWorkspace(ada.id, 'History bench');
  workspace.members.add(bea.id);
  const adaDevice = await OtherDevice.publishIdentity(service, ada, 'bench passphrase');
  const key = await adaDevice.mintKey(workspace);
  const beaDevice = await OtherDevice.publishIdentity(service, bea, 'bea passphrase');
  const hub = await beaDevice.openHub(workspace, key, { trustedSignKeys: new Set([adaDevice.signKey, beaDevice.signKey]) });
  const started = Date.now();
  const fileIds = {};
  for (const count of COUNTS) fileIds[count] = await writeVersions(hub, `history-${count}.md`, count);
  await hub.close();
  console.log(`wrote ${COUNTS.join(' and ')} versions in ${((Date.now() - started) / 1000).toFixed(1)} s`);

  const token = service.createSession(ada.id);
  const results = Object.fromEntries(COUNTS.map((c) => [c, { rows: [], peakMb: [], stepMs: [], stallMs: [], shownS: [] }]));
  try {
    for (let round = 0; round < ROUNDS; round++) {
      for (const count of round % 2 ? [...COUNTS].reverse() : COUNTS) {
        // A fresh window for each measurement: memory one history held is not returned for the next to use.
        const program = await Program.start({ name: 'bench-file-history' });
        await program.request('POST', program.sessionPath('/timeouts'), { script: 600000 });
        const pids = processTree(program.driver.pid).slice(1);
        await loadPageModule(program, 'web/history/history-bench-support.tsx', 'qvHistoryBench');
        let peak = 0;
        const sampler = setInterval(() => (peak = Math.max(peak, pssKb(processTree(pids[0])))), 100);
        await program.exec(`window.__stall = { last: performance.now(), max: 0 };
          window.__stall.timer = setInterval(() => { const now = performance.now(); window.__stall.max = Math.max(window.__stall.max, now - window.__stall.last); window.__stall.last = now; }, 20);`);
        const opened = Date.now();
        const shown = await program.settle('window.qvHistoryBench.showHistory(arguments[0])', [{ base, token, workspaceId: workspace.id, fileId: fileIds[count], key: toBase64(key) }]);
        if (!shown.ok) throw new Error(`History did not mount: ${JSON.stringify(shown.error)}`);
        await program.waitFor(() => showing(program, '.qv-hist-text'), 'the newest version', Number(process.env.QV_BENCH_WAIT_MS ?? 600000)).catch(async (error) => {
          throw new Error(`${error.message}; the page shows: ${(await program.exec('return document.body.textContent')).slice(0, 300)}`);
        });
        const shownS = (Date.now() - opened) / 1000;
        const rows = await program.exec('return document.querySelectorAll(".qv-hist-list li").length');
        const steps = await program.settle(`(async () => {
          const input = document.querySelector('input[aria-label="Scrub through version history"]');
          const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
          const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
          const times = [];
          // The chosen row changes with every step, even where two versions read the same.
          const chosenRow = () => document.querySelector('.qv-hist-row[aria-current="true"]');
          for (let i = 0; i < ${STEPS}; i++) {
            const before = chosenRow();
            const start = performance.now();
            setValue.call(input, String(Number(input.value) - 1));
            input.dispatchEvent(new Event('input', { bubbles: true }));
            while (chosenRow() === before) await new Promise((r) => setTimeout(r, 0));
            await painted();
            times.push(performance.now() - start);
          }
          return times;
        })()`);
        if (!steps.ok) throw new Error(`stepping failed: ${JSON.stringify(steps.error)}`);
        const stall = await program.exec('clearInterval(window.__stall.timer); return window.__stall.max');
        clearInterval(sampler);
        await program.exec('window.qvHistoryBench.hideHistory()');
        await program.stop();
        const r = results[count];
        r.rows.push(rows);
        r.peakMb.push(peak / 1024);
        r.stepMs.push(median(steps.value));
        r.stallMs.push(stall);
        r.shownS.push(shownS);
        console.log(`round ${round + 1}, ${count} versions: newest shown after ${shownS.toFixed(1)} s, ${rows} rows in the page, peak ${(peak / 1024).toFixed(0)} MB, step ${median(steps.value).toFixed(1)} ms (median of ${STEPS}), longest stall ${stall.toFixed(0)} ms`);
      }
    }
  } finally {
    await service.close();
  }
  const [small, large] = COUNTS.map((c) => results[c]);
  const ratio = (key) => {
    const values = large[key].map((v, i) => v / small[key][i]);
    return `${median(values).toFixed(2)} (range ${Math.min(...values).toFixed(2)}–${Math.max(...values).toFixed(2)})`;
  };
  console.log(`rows in the page: ${COUNTS[0]} versions ${median(small.rows)}, ${COUNTS[1]} versions ${median(large.rows)}`);
  console.log(`peak memory, ${COUNTS[1]} over ${COUNTS[0]}: ${ratio('peakMb')} (target ≤ 2)`);
  console.log(`time per version step, ${COUNTS[1]} over ${COUNTS[0]}: ${ratio('stepMs')} (target ≤ 1.5)`);
  console.log(`longest stall: ${COUNTS[0]} versions ${median(small.stallMs).toFixed(0)} ms, ${COUNTS[1]} versions ${median(large.stallMs).toFixed(0)} ms`);
  console.log(`newest version shown after: ${COUNTS[0]} versions ${median(small.shownS).toFixed(1)} s, ${COUNTS[1]} versions ${median(large.shownS).toFixed(1)} s`);
}

await main();
