// Installing a bundle against writing the same files through the file facade
// alone, both from one headless hub on a devservice.
// Not a test: `node src/shared/apps/bench-install.ts` (Node 22, in client/)
// prints per-round times and medians; the ratio is the figure that matters
// (1.00 = the installer adds nothing of its own), reported per round as
// median (range). A first round of both, not counted, warms the hub, the
// relay and the code paths, so neither side is charged a cold start. The
// sides alternate which goes first. BENCH_FILES, BENCH_MIB and BENCH_ROUNDS
// scale the run.
import { startWorkspace } from '../../cli/hub-test-support.ts';
import { initCrypto } from '../crypto/sodium.ts';
import type { AssetMap } from './app-manifest.ts';
import { installAppFromAssets } from './install-plan.ts';

const FILES = Number(process.env.BENCH_FILES ?? 500);
const MIB = Number(process.env.BENCH_MIB ?? 20);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);

await initCrypto();
const w = await startWorkspace(1);
const hub = await w.hub(w.members[0], { timeoutMs: 60_000 });

function bundle(): AssetMap {
  const total = MIB * 1024 * 1024;
  const assets: AssetMap = new Map();
  for (let i = 0; i < FILES; i++) {
    // Sizes add up to the total exactly; the last file takes the remainder.
    const size = i < FILES - 1 ? Math.floor(total / FILES) : total - Math.floor(total / FILES) * (FILES - 1);
    const bytes = new Uint8Array(size);
    for (let at = 0; at < size; at += 65_536) crypto.getRandomValues(bytes.subarray(at, Math.min(at + 65_536, size)));
    assets.set(`assets/part${Math.floor(i / 50)}/file${i}.bin`, bytes);
  }
  return assets;
}

async function timed(run: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await run();
  return performance.now() - start;
}

const assets = bundle();
const writeAlone = (folder: string) => timed(async () => {
  for (const [rel, bytes] of assets) await hub.files.writeBlob(`${folder}/${rel}`, bytes);
});
const installBundle = (name: string) => timed(() => installAppFromAssets(hub.files, { name, version: '1.0.0' }, assets));
// Warm-up, not counted.
await writeAlone('bench-warm');
await installBundle('bench-warm');
const baseline: number[] = [];
const install: number[] = [];
for (let round = 0; round < ROUNDS; round++) {
  // Alternate which goes first, so drift and a growing file list weigh on both alike.
  if (round % 2 === 0) {
    baseline.push(await writeAlone(`bench-${round}`));
    install.push(await installBundle(`bench-${round}`));
  } else {
    install.push(await installBundle(`bench-${round}`));
    baseline.push(await writeAlone(`bench-${round}`));
  }
}
await hub.close();
await w.close();

const median = (xs: number[]) => {
  const sorted = [...xs].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const fmt = (ms: number) => `${(ms / 1000).toFixed(2)} s`;
const ratios = install.map((ms, i) => ms / baseline[i]);
console.log(`${FILES} files, ${MIB} MiB, ${ROUNDS} rounds after a warm-up round (medians)`);
console.log(`  install the bundle:        ${fmt(median(install))}   per round ${install.map(fmt).join(', ')}`);
console.log(`  write them through files:  ${fmt(median(baseline))}   per round ${baseline.map(fmt).join(', ')}`);
console.log(`  ratio per round:           ${median(ratios).toFixed(2)} (${Math.min(...ratios).toFixed(2)}-${Math.max(...ratios).toFixed(2)})`);
