import { describe, expect, it, vi } from 'vitest';

let failNext = true;
vi.mock('libsodium-wrappers-sumo', async (importOriginal) => {
  const real = (await importOriginal()) as { default: { ready: Promise<void> } };
  const lib = real.default;
  return {
    default: new Proxy(lib, {
      get(target, prop, receiver) {
        if (prop === 'ready' && failNext) {
          failNext = false;
          return Promise.reject(new Error('script failed to load'));
        }
        return Reflect.get(target, prop, receiver);
      },
    }),
  };
});

describe('a failed library load', () => {
  it('rejects every waiting caller, caches nothing and is retried by the next call', async () => {
    const { initCrypto } = await import('./sodium.ts');
    const { randomKey } = await import('./primitives.ts');
    const first = initCrypto();
    const second = initCrypto();
    await expect(first).rejects.toThrow('script failed to load');
    await expect(second).rejects.toThrow('script failed to load');
    expect(() => randomKey()).toThrow('crypto not initialized: await initCrypto() first');
    await initCrypto();
    expect(randomKey()).toHaveLength(32);
  });
});
