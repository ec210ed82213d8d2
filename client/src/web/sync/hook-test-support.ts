// Shared by the hook tests: people with published identities on a real devservice.
import { startKeyService, type TestPerson } from '../../shared/crypto/test-helpers.ts';
import { randomKey, randomSalt } from '../../shared/crypto/primitives.ts';
import { generateIdentity, kdfSaltText, publicIdentity, wrapIdentity, type Identity } from '../../shared/crypto/identity.ts';

export interface Member extends TestPerson {
  identity: Identity;
}

let n = 0;

/** A person whose identity is on the service (the wrap is never opened in these tests). */
export async function enroll(service: Awaited<ReturnType<typeof startKeyService>>, name: string): Promise<Member> {
  const person = service.person(`${name}${n++}@example.com`);
  const identity = generateIdentity();
  await person.api.setupIdentity({
    ...publicIdentity(identity), wrappedSecret: wrapIdentity(identity, randomKey()), kdfSalt: kdfSaltText(randomSalt()),
    recoveryWrappedSecret: null, expectedBoxPublicKey: null,
  });
  return { ...person, identity };
}

// Taken before any test installs fake timers, so waits below always run on real time.
const realNow = performance.now.bind(performance);
const realSetTimeout = globalThis.setTimeout;
const realSetImmediate = globalThis.setImmediate;

/**
 * Waits on real I/O (loopback HTTP, IndexedDB, WebCrypto on the thread pool)
 * without touching timers that a test may fake. The bound is elapsed time, not
 * a count of event-loop turns: a busy machine needs more turns for the same work.
 */
export async function until(condition: () => boolean, what: string, ms = 10_000): Promise<void> {
  const end = realNow() + ms;
  for (let turn = 0; !condition(); turn++) {
    if (realNow() > end) throw new Error(`timed out waiting for ${what}`);
    // A few quick turns for work already queued, then short sleeps instead of spinning a busy CPU.
    await new Promise((resolve) => (turn < 50 ? realSetImmediate(resolve) : realSetTimeout(resolve, 1)));
  }
}
