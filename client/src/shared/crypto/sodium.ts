// The one door to libsodium. The library is a separate chunk loaded on first
// use, so the first paint never waits for its WebAssembly.
import type sodiumModule from 'libsodium-wrappers-sumo';

export type Sodium = typeof sodiumModule;

let sodium: Sodium | null = null;
let pending: Promise<Sodium> | null = null;

async function loadLibrary(): Promise<Sodium> {
  const mod = await import('libsodium-wrappers-sumo');
  const lib = ((mod as { default?: Sodium }).default ?? mod) as Sodium;
  await lib.ready;
  return lib;
}

/** Loads the library once; concurrent callers share one load, a failed load is retried next time. */
export function initCrypto(): Promise<void> {
  if (sodium) return Promise.resolve();
  if (!pending) {
    const load = loadLibrary().then(
      (lib) => {
        sodium = lib;
        return lib;
      },
      (err: unknown) => {
        if (pending === load) pending = null;
        throw err;
      },
    );
    pending = load;
  }
  return pending.then(() => undefined);
}

/** The library object, after `initCrypto` (the secret-stream calls of blobs use it). */
export async function sodiumReady(): Promise<Sodium> {
  await initCrypto();
  return sodium as Sodium;
}

/** The loaded library for the synchronous operations. */
export function lib(): Sodium {
  if (!sodium) throw new Error('crypto not initialized: await initCrypto() first');
  return sodium;
}
