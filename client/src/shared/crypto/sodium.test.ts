import { describe, expect, it } from 'vitest';
import { initCrypto, sodiumReady } from './sodium.ts';
import { randomKey, toBase64 } from './primitives.ts';

describe('library lifetime', () => {
  it('refuses every operation before the library is loaded', () => {
    expect(() => randomKey()).toThrow('crypto not initialized: await initCrypto() first');
    expect(() => toBase64(new Uint8Array(1))).toThrow('crypto not initialized: await initCrypto() first');
  });

  it('shares one load between concurrent callers and then serves the library', async () => {
    await Promise.all([initCrypto(), initCrypto(), initCrypto()]);
    const lib = await sodiumReady();
    expect(typeof lib.crypto_secretstream_xchacha20poly1305_init_push).toBe('function');
    expect(randomKey()).toHaveLength(32);
  });
});
