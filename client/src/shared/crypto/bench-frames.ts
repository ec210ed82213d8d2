// Frame sealing throughput against the bare library calls it is built from.
// Not a test: `node src/shared/crypto/bench-frames.ts` (Node 22, in client/) prints one table; the
// ratio column is the figure that matters (1.00 = no overhead of our own). The two
// subjects take turns over BENCH_ROUNDS short windows of BENCH_MS each, so drift
// (clock boost, collector, other load) hits both alike; the table shows medians
// and the spread of the per-round ratios.
import { initCrypto, lib } from './sodium.ts';
import { encryptWithNonce, randomKey } from './primitives.ts';
import { generateIdentity } from './identity.ts';
import { e2eeUpdateCipher, frameMessage, openStoredFrame } from './frames.ts';

const SIZES: [string, number][] = [['100 B', 100], ['4 KiB', 4096], ['64 KiB', 65536]];
const MIN_MS = Number(process.env.BENCH_MS ?? 100);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 9);
const wireId = 'bench-file';

function rate(run: () => void): number {
  for (let i = 0; i < 20; i++) run();
  let count = 0;
  const start = performance.now();
  let elapsed = 0;
  while (elapsed < MIN_MS) {
    for (let i = 0; i < 50; i++) run();
    count += 50;
    elapsed = performance.now() - start;
  }
  return (count / elapsed) * 1000;
}

const median = (xs: number[]) => {
  const sorted = [...xs].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/** Rates of both subjects over alternating rounds, the one that goes first swapping each round. */
function compare(ours: () => void, raw: () => void): { ours: number; raw: number; ratio: number; low: number; high: number } {
  const oursRates: number[] = [];
  const rawRates: number[] = [];
  const ratios: number[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    let a: number;
    let b: number;
    if (round % 2 === 0) {
      a = rate(ours);
      b = rate(raw);
    } else {
      b = rate(raw);
      a = rate(ours);
    }
    oursRates.push(a);
    rawRates.push(b);
    ratios.push(a / b);
  }
  return { ours: median(oursRates), raw: median(rawRates), ratio: median(ratios), low: Math.min(...ratios), high: Math.max(...ratios) };
}

await initCrypto();
const sodium = lib();
const key = randomKey();
const author = generateIdentity();
const ad = new TextEncoder().encode(wireId);

const rows: string[][] = [['payload', 'op', 'frames/s', 'raw/s', 'ratio', 'ratio range']];
for (const [label, size] of SIZES) {
  const payload = sodium.randombytes_buf(size);
  const frame = e2eeUpdateCipher(key, wireId, payload, author);

  // The same work by hand: sign the same message, encrypt signature ‖ signer ‖ payload.
  const rawSeal = () => {
    const signature = sodium.crypto_sign_detached(frameMessage(wireId, 2, payload), author.sign.privateKey);
    const plain = new Uint8Array(96 + payload.length);
    plain.set(signature, 0);
    plain.set(author.sign.publicKey, 64);
    plain.set(payload, 96);
    return encryptWithNonce(key, plain, sodium.randombytes_buf(24), ad);
  };
  const rawOpen = () => {
    const plain = sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(null, frame.subarray(24), ad, frame.subarray(0, 24), key);
    const body = plain.subarray(96);
    if (!sodium.crypto_sign_verify_detached(plain.subarray(0, 64), frameMessage(wireId, 2, body), plain.subarray(64, 96))) {
      throw new Error('bench frame did not verify');
    }
  };

  const seal = compare(() => e2eeUpdateCipher(key, wireId, payload, author), rawSeal);
  const open = compare(() => openStoredFrame(key, wireId, 2, frame), rawOpen);
  for (const [op, r] of [['seal', seal], ['open', open]] as const) {
    rows.push([label, op, r.ours.toFixed(0), r.raw.toFixed(0), r.ratio.toFixed(2), `${r.low.toFixed(2)}-${r.high.toFixed(2)}`]);
  }
}

const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => r[c].length)));
console.log(`medians of ${ROUNDS} alternating rounds of ${MIN_MS} ms`);
for (const row of rows) console.log(row.map((cell, c) => cell.padStart(widths[c])).join('  '));
