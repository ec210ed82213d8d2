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

/** Waits on real I/O without relying on timers, which some tests fake. */
export async function until(condition: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 2000; i++) {
    if (condition()) return;
    await new Promise((resolve) => setImmediate(resolve));
  }
  throw new Error(`timed out waiting for ${what}`);
}
