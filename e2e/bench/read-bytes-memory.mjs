// How much the window's UI process grows while the page reads big files
// through qv_fs_read_bytes. Run under an X server, after `make test-build`:
//
//   PATH=$PWD/node_modules/.bin:$PATH QV_BINARY=$PWD/desktop/build-test/quorvane \
//     xvfb-run -a -s "-screen 0 1600x1000x24" node e2e/bench/read-bytes-memory.mjs
//
// Settings (environment): QV_BENCH_ROUNDS (default 3), QV_BENCH_MB (default 50).
//
// Per round, five reads of one 50 MB file in a row, each awaited and its
// answer checked and dropped by the page. The UI process's peak resident size
// is reset before the round (/proc/<pid>/clear_refs) and read after it; the
// growth is that peak over the resident size before the round. Reported:
// the growth per round over one payload, median (range); goal at most 2.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Program } from '../lib/program.mjs';
import { commandName, mib, programPids, ratioText, sleep, tempFolder } from './support.mjs';

const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 3);
const MB = Number(process.env.QV_BENCH_MB ?? 50);
const READS = 5;

function status(pid) {
  const text = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
  return { rss: kib('VmRSS'), peak: kib('VmHWM') };
}

const folder = tempFolder('qv-bench-read-');
const payload = Buffer.alloc(MB * 1024 * 1024);
for (let i = 0; i < payload.length; i++) payload[i] = (i * 131 + (i >> 11)) & 0xff;
writeFileSync(join(folder.path, 'big.bin'), payload);
const program = await Program.start({ name: 'bench-read-bytes-memory' });
try {
  await program.request('POST', program.sessionPath('/timeouts'), { script: 600_000 });
  const ui = programPids(program).find((pid) => commandName(pid) === 'quorvane');
  // As the client's fsReadBytes calls it.
  const read = () => program.settle(
    `window.__QV_INTERNALS__.invoke('qv_fs_read_bytes', { base: arguments[0], path: 'big.bin' }, { longReply: true }).then((b64) => b64.length)`,
    [folder.path],
  );
  // Once before measuring: the first call sets up the bridge's paths.
  await read();
  const ratios = [];
  for (let round = 0; round < ROUNDS; round++) {
    await sleep(3000);
    const before = status(ui);
    writeFileSync(`/proc/${ui}/clear_refs`, '5');
    for (let i = 0; i < READS; i++) {
      const answer = await read();
      if (!answer.ok || answer.value !== Math.ceil(payload.length / 3) * 4) throw new Error(`read ${i}: ${JSON.stringify(answer).slice(0, 200)}`);
    }
    const after = status(ui);
    const growth = after.peak - before.rss;
    ratios.push(growth / (payload.length / 1024));
    console.log(`  round ${round + 1}: UI process ${mib(before.rss)} before, peak ${mib(after.peak)}, ${mib(after.rss)} after; growth ${mib(growth)}`);
  }
  console.log(`peak growth of the UI process over ${READS} reads of ${MB} MB: ${ratioText(ratios)} × one payload (goal ≤ 2)`);
} finally {
  await program.stop();
  await folder.remove();
}
