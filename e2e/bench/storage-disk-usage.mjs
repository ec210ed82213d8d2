// The Storage tab's disk-usage walk of a folder of 10,000 files in the real
// program, against a single qv_fs_list of the same folder in the same run.
// Run under an X server:
//
//   QV_BINARY=desktop/build-test/quorvane xvfb-run -a node e2e/bench/storage-disk-usage.mjs
//
// Reported: the walk's median time over the single listing's (at most 1.5 is
// the aim), and the slowest answer to a trivial command issued every 10 ms
// while walks run (the aim: under 100 ms throughout).
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Program, removeFolder } from '../lib/program.mjs';
import { loadPageModule } from '../lib/page-module.mjs';

const FILES = Number(process.env.QV_BENCH_FILES ?? 10_000);
const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 5);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function main() {
  const folder = mkdtempSync(join(tmpdir(), 'qv-bench-usage-'));
  for (let i = 0; i < FILES; i++) {
    const dir = join(folder, `d${i % 100}`);
    if (i < 100) mkdirSync(dir);
    writeFileSync(join(dir, `f${i}.txt`), 'x'.repeat(i % 50));
  }
  const program = await Program.start({ name: 'bench-storage-usage' });
  try {
    await program.request('POST', program.sessionPath('/timeouts'), { script: 600000 });
    await loadPageModule(program, 'web/settings/diskUsage.ts', 'qvBenchUsage');
    await loadPageModule(program, 'web/shell/fsCommands.ts', 'qvBenchFs');
    const result = await program.exec(
      `const [folder, rounds] = arguments;
       const { measureDiskUsage } = window.qvBenchUsage;
       const { fsList } = window.qvBenchFs;
       const invoke = window.__QV_INTERNALS__.invoke;
       const lists = [], walks = [];
       let slowest = 0, probing = true, answers = 0;
       const probe = (async () => {
         while (probing) {
           const t = performance.now();
           await invoke('plugin:path|resolve_directory', { directory: 'home' });
           slowest = Math.max(slowest, performance.now() - t);
           answers++;
           await new Promise((r) => setTimeout(r, 10));
         }
       })();
       for (let i = 0; i < rounds; i++) {
         let t = performance.now();
         await fsList(folder);
         lists.push(performance.now() - t);
         t = performance.now();
         await measureDiskUsage(folder, { list: fsList, onProgress: () => {} });
         walks.push(performance.now() - t);
       }
       probing = false;
       await probe;
       return { lists, walks, slowest, answers };`,
      [folder, ROUNDS],
    );
    const list = median(result.lists);
    const walk = median(result.walks);
    console.log(`files: ${FILES}, rounds: ${ROUNDS}`);
    console.log(`single qv_fs_list median: ${list.toFixed(1)} ms; walk median: ${walk.toFixed(1)} ms`);
    console.log(`walk / single listing: ${(walk / list).toFixed(2)} (aim: at most 1.5)`);
    console.log(`slowest trivial command during the walks: ${result.slowest.toFixed(1)} ms over ${result.answers} answers (aim: under 100 ms)`);
  } finally {
    await program.stop();
    await removeFolder(folder);
  }
}

await main();
