// Frame sealing throughput against the bare library calls it is built from.
// Not a test: `node src/shared/crypto/bench-frames.ts` (Node 22, in client/) prints one table; the
// ratio column is the figure that matters (1.00 = no overhead of our own).
import { initCrypto, lib } from './sodium.ts';
import { encryptWithNonce, randomKey } from './primitives.ts';
import { generateIdentity } from './identity.ts';
import { e2eeUpdateCipher, frameMessage, openStoredFrame } from './frames.ts';

const SIZES: [string, number][] = [['100 B', 100], ['4 KiB', 4096], ['64 KiB', 65536]];
const MIN_MS = Number(process.env.BENCH_MS ?? 400);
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

await initCrypto();
const sodium = lib();
const key = randomKey();
const author = generateIdentity();
const ad = new TextEncoder().encode(wireId);

const rows: string[][] = [['payload', 'op', 'frames/s', 'raw/s', 'ratio']];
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

  const sealOurs = rate(() => e2eeUpdateCipher(key, wireId, payload, author));
  const sealRaw = rate(rawSeal);
  const openOurs = rate(() => openStoredFrame(key, wireId, 2, frame));
  const openRaw = rate(rawOpen);
  rows.push([label, 'seal', sealOurs.toFixed(0), sealRaw.toFixed(0), (sealOurs / sealRaw).toFixed(2)]);
  rows.push([label, 'open', openOurs.toFixed(0), openRaw.toFixed(0), (openOurs / openRaw).toFixed(2)]);
}

const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => r[c].length)));
for (const row of rows) console.log(row.map((cell, c) => cell.padStart(widths[c])).join('  '));
