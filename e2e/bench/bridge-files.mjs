// How fast bytes move through the command bridge, against the page fetching
// the same bytes over the program's own qvapp scheme, in one run of the real
// program. Run under an X server:
//
//   QV_BINARY=desktop/build-test/quorvane xvfb-run -a node e2e/bench/bridge-files.mjs
//
// Reported, as ratios so that the machine's speed cancels out:
// - write and read throughput of qv_fs_write_bytes / qv_fs_read_bytes (through
//   the page's own wrappers, base64 included) over the throughput of a fetch
//   of the same file from an app frame: higher is better;
// - the UI process's peak memory above its resting size while a 50 MB write
//   runs, over the payload;
// - the slowest qv_fs_list of a small folder issued while a 50 MB write runs.
//
// Subjects alternate over several rounds and the medians are compared.
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Program, removeFolder } from '../lib/program.mjs';

const MB = 1024 * 1024;
const SIZES = (process.env.QV_BENCH_SIZES ?? '10,50').split(',').map(Number);
const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 5);
const APP = 'bench';
const VERSION = 'v1';

// The app page fetches what its parent asks for and reports the time taken.
const fetchPage = `<!doctype html><html><head><meta charset="utf-8"><script>
addEventListener('message', async (e) => {
  if (!e.data || !e.data.benchFetch) return;
  const started = performance.now();
  const response = await fetch(e.data.benchFetch + '?n=' + e.data.id, { cache: 'no-store' });
  const bytes = new Uint8Array(await response.arrayBuffer());
  parent.postMessage({ benchFetched: e.data.id, ms: performance.now() - started, size: bytes.length }, '*');
});
parent.postMessage({ benchReady: true }, '*');
</script></head><body>bench</body></html>`;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function children(pid) {
  const found = [];
  for (const entry of readFileSync('/proc/' + pid + '/task/' + pid + '/children', 'utf8').trim().split(/\s+/))
    if (entry) found.push(Number(entry));
  return found;
}

// The program's own process (WebKit's UI process), started by the driver.
function uiProcess(driverPid) {
  for (const pid of children(driverPid)) {
    if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'quorvane') return pid;
  }
  throw new Error('the program process was not found');
}

function statusKb(pid, field) {
  const match = readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
  return match ? Number(match[1]) : 0;
}

async function main() {
  const workspace = mkdtempSync(join(tmpdir(), 'qv-bench-ws-'));
  const small = mkdtempSync(join(tmpdir(), 'qv-bench-small-'));
  const codeDir = join(workspace, '_qvApps', APP, 'code', VERSION);
  mkdirSync(codeDir, { recursive: true });
  writeFileSync(join(codeDir, 'index.html'), fetchPage);
  for (const size of SIZES) writeFileSync(join(codeDir, `blob${size}.bin`), randomBytes(size * MB));
  for (const name of ['a.md', 'b.md', 'notes/c.md']) {
    mkdirSync(join(small, 'notes'), { recursive: true });
    writeFileSync(join(small, name), 'small\n');
  }

  const program = await Program.start({ name: 'bench-bridge-files' });
  try {
    await program.request('POST', program.sessionPath('/timeouts'), { script: 600000 });
    const registered = await program.invoke('qv_register_app', { host: APP, dir: workspace, app: APP, version: VERSION });
    if (!registered.ok) throw new Error(`register: ${registered.error}`);
    await program.settle(`new Promise((resolve) => {
      window.__benchWaiters = new Map();
      addEventListener('message', (e) => {
        if (e.data && e.data.benchReady) resolve();
        if (e.data && e.data.benchFetched) window.__benchWaiters.get(e.data.benchFetched)(e.data);
      });
      const frame = document.createElement('iframe');
      frame.setAttribute('sandbox', 'allow-scripts allow-same-origin');
      frame.src = 'qvapp://${APP}/';
      document.body.appendChild(frame);
      window.__benchFrame = frame;
    })`);

    const fetchMs = async (size, id) => {
      const reply = await program.settle(
        `new Promise((resolve) => {
          window.__benchWaiters.set(arguments[1], resolve);
          window.__benchFrame.contentWindow.postMessage({ benchFetch: '/blob' + arguments[0] + '.bin', id: arguments[1] }, '*');
        })`,
        [size, id],
      );
      if (!reply.ok || reply.value.size !== size * MB) throw new Error(`fetch: ${JSON.stringify(reply)}`);
      return reply.value.ms;
    };
    const timed = async (expression, args) => {
      const reply = await program.settle(
        `(async () => { const started = performance.now(); await (${expression}); return performance.now() - started; })()`,
        args,
      );
      if (!reply.ok) throw new Error(`${expression}: ${JSON.stringify(reply.error)}`);
      return reply.value;
    };
    const makeBytes = (size) =>
      program.exec(
        `const bytes = new Uint8Array(arguments[0]);
         for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
         window.__benchBytes = bytes;`,
        [size * MB],
      );

    const results = [];
    for (const size of SIZES) {
      await makeBytes(size);
      const samples = { fetch: [], write: [], read: [] };
      let id = 0;
      for (let round = 0; round < ROUNDS; round++) {
        samples.fetch.push(await fetchMs(size, `${size}-${++id}`));
        samples.write.push(await timed('window.qvFs.fsWriteBytes(arguments[0], "written.bin", window.__benchBytes)', [workspace]));
        samples.read.push(
          await timed(`window.qvFs.fsReadBytes(arguments[0], arguments[1]).then((b) => { if (b.length !== ${size * MB}) throw 'short read'; })`, [
            workspace,
            `_qvApps/${APP}/code/${VERSION}/blob${size}.bin`,
          ]),
        );
      }
      const fetch = median(samples.fetch);
      const write = median(samples.write);
      const read = median(samples.read);
      results.push({ size, fetch, write, read, writeRatio: fetch / write, readRatio: fetch / read });
    }

    // Peak memory of the UI process during one write of the largest size.
    const largest = Math.max(...SIZES);
    await makeBytes(largest);
    await program.exec('return 0');
    const pid = uiProcess(program.driver.pid);
    let peakKb = 0;
    const memory = [];
    for (let round = 0; round < Math.min(ROUNDS, 3); round++) {
      await new Promise((resolve) => setTimeout(resolve, 300));
      writeFileSync(`/proc/${pid}/clear_refs`, '5'); // resets VmHWM
      const restingKb = statusKb(pid, 'VmRSS');
      peakKb = restingKb;
      const sampler = setInterval(() => (peakKb = Math.max(peakKb, statusKb(pid, 'VmRSS'))), 2);
      await timed('window.qvFs.fsWriteBytes(arguments[0], "memory.bin", window.__benchBytes)', [workspace]);
      clearInterval(sampler);
      peakKb = Math.max(peakKb, statusKb(pid, 'VmHWM'));
      memory.push(((peakKb - restingKb) * 1024) / (largest * MB));
    }

    // The slowest list of a small folder among those issued while a write runs.
    const latencies = [];
    for (let round = 0; round < Math.min(ROUNDS, 3); round++) {
      const reply = await program.settle(
        `(async () => {
          let writing = true;
          const write = window.qvFs.fsWriteBytes(arguments[0], 'during.bin', window.__benchBytes).finally(() => { writing = false; });
          const lists = [];
          while (writing) {
            const started = performance.now();
            const files = await window.qvFs.fsList(arguments[1]);
            if (files.length !== 3) throw 'wrong list';
            lists.push(performance.now() - started);
            await new Promise((resolve) => setTimeout(resolve, 5));
          }
          await write;
          return lists;
        })()`,
        [workspace, small],
      );
      if (!reply.ok) throw new Error(`list during write: ${JSON.stringify(reply.error)}`);
      latencies.push(Math.max(...reply.value), reply.value.length);
    }
    const maxLatencies = latencies.filter((_, i) => i % 2 === 0);
    const listCounts = latencies.filter((_, i) => i % 2 === 1);

    const fmt = (n) => n.toFixed(2);
    console.log(`binary: ${process.env.QV_BINARY ?? '(default test build)'}; ${ROUNDS} rounds, medians`);
    for (const r of results) {
      console.log(
        `${r.size} MB: fetch over qvapp ${r.fetch.toFixed(0)} ms | write_bytes ${r.write.toFixed(0)} ms -> ${fmt(r.writeRatio)}x | ` +
          `read_bytes ${r.read.toFixed(0)} ms -> ${fmt(r.readRatio)}x of the fetch's throughput (goal >= 0.5x)`,
      );
    }
    console.log(`${largest} MB write: UI process peak extra memory ${fmt(median(memory))}x the payload (goal <= 3x)`);
    console.log(
      `qv_fs_list of a small folder during a ${largest} MB write: slowest ${median(maxLatencies).toFixed(1)} ms ` +
        `(median of ${maxLatencies.length} writes, ${listCounts.join('/')} lists each; goal <= 50 ms)`,
    );
    console.log(JSON.stringify({ results, memoryRatio: median(memory), listLatencyMs: median(maxLatencies) }));
  } finally {
    await program.stop();
    await removeFolder(workspace);
    await removeFolder(small);
  }
}

await main();
