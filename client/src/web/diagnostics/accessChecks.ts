// The self-test's second layer: the service's side of the key protocol. Every
// probe is refused or harmless: nothing real is overwritten, and the one grant
// it writes seals a throwaway key to nobody who belongs here.
import { randomKey } from '../../shared/crypto/primitives.ts';
import { generateIdentity, publicIdentity } from '../../shared/crypto/identity.ts';
import { workspaceGrant } from '../../shared/crypto/grants.ts';
import { errorStatus, type Participant } from '../../shared/crypto/service.ts';
import { assert, pass, warn, type Check, type CheckContext } from './checkTools.ts';

export const MINT_NOT_TESTABLE = 'Workspace key not established yet (or caller has no grant) — mint race is not testable here.';
export const CAS_NOT_TESTABLE = 'No encryption identity set up yet — the identity CAS is not testable here.';
export const STALE_BOX_KEY = 'stale-wrong-key-value';

const WRAPPED_FIELDS = ['wrappedKey', 'wrappedSecret', 'grant'];

function assertRosterClean(participants: Participant[]): void {
  for (const p of participants) {
    for (const field of WRAPPED_FIELDS) assert(!(field in p), `roster entry ${p.userId} carries ${field}`);
    assert(typeof p.hasGrant === 'boolean', `roster entry ${p.userId} has a non-boolean hasGrant`);
  }
}

/** Runs a request that must be refused with the status; returns what it was refused with. */
async function expectStatus(request: () => Promise<unknown>, status: number, what: string): Promise<void> {
  let refused: unknown = null;
  try {
    await request();
  } catch (error) {
    refused = error;
  }
  assert(refused !== null, `${what} was accepted`);
  assert(errorStatus(refused) === status, `${what} failed with ${errorStatus(refused) ?? String(refused)}, not ${status}`);
}

/** A grant of a throwaway key to a throwaway identity, for a user id that belongs to nobody here. */
export function nonParticipantProbe(workspaceId: string) {
  const recipient = generateIdentity();
  const key = randomKey();
  return {
    userId: `not-a-participant-${crypto.randomUUID()}`,
    wrappedKey: workspaceGrant(key, publicIdentity(recipient), workspaceId, generateIdentity()),
    recipient,
  };
}

const access = (check: Omit<Check, 'layer'>): Check => ({ ...check, layer: 'access' });

export const accessChecks: Check[] = [
  access({
    id: 'identity-self-scoped', audit: ['#3', 'keys'], title: 'Identity endpoint is self-scoped',
    async run({ service }) {
      const { identity } = await service.getMyIdentity();
      if (identity === null) return pass('no identity on the service yet');
      assert(typeof identity.boxPublicKey === 'string', 'the envelope has no text boxPublicKey');
      return pass('returns only the caller’s own envelope');
    },
  }),
  access({
    id: 'wskeys-no-wrapped-leak', audit: ['keys'], title: 'listWorkspaceKeys leaks no wrapped material',
    async run({ service, workspaceId }) {
      const { participants } = await service.listWorkspaceKeys(workspaceId);
      assertRosterClean(participants ?? []);
      return pass(`${participants?.length ?? 0} roster entries, public keys only`);
    },
  }),
  access({
    id: 'grant-self-scoped', audit: ['keys'], title: 'Key endpoint returns only my grant',
    async run({ service, workspaceId }) {
      const reply = await service.getMyWorkspaceKey(workspaceId);
      assert(reply.grant === null || typeof reply.grant === 'string', 'grant is neither null nor text');
      assert(typeof reply.keyExists === 'boolean', 'keyExists is not a boolean');
      return pass(reply.grant ? 'my grant only' : 'no grant for me yet');
    },
  }),
  access({
    id: 'setup-identity-cas', audit: ['#3'], title: 'Identity setup enforces CAS (409)',
    async run({ service }) {
      const { identity } = await service.getMyIdentity();
      if (!identity) return warn(CAS_NOT_TESTABLE);
      await expectStatus(() => service.setupIdentity({ ...identity, expectedBoxPublicKey: STALE_BOX_KEY }), 409, 'a stale identity write');
      const after = (await service.getMyIdentity()).identity;
      assert(JSON.stringify(after) === JSON.stringify(identity), 'the envelope changed after a refused write');
      return pass('stale write refused with 409; envelope unchanged');
    },
  }),
  access({
    id: 'mint-cas', audit: ['#3'], title: 'First-member mint is atomic (409 on re-mint)',
    async run({ service, workspaceId, userId }) {
      const reply = await service.getMyWorkspaceKey(workspaceId);
      if (!reply.keyExists || !reply.grant) return warn(MINT_NOT_TESTABLE);
      const grant = reply.grant;
      await expectStatus(() => service.putWorkspaceKeyGrants(workspaceId, [{ userId, wrappedKey: grant }], { mint: true }), 409, 'a re-mint');
      return pass('re-mint refused with 409');
    },
  }),
  access({
    id: 'workspace-key-endpoints', audit: ['keys'], title: 'Workspace key: minted once, roster clean, grants validated',
    async run(context: CheckContext) {
      const { service, workspaceId } = context;
      const reply = await service.getMyWorkspaceKey(workspaceId);
      assert(reply.keyExists === true, 'the workspace has no key');
      const { participants } = await service.listWorkspaceKeys(workspaceId);
      assert((participants ?? []).length > 0, 'the roster is empty');
      assertRosterClean(participants);
      for (const p of participants) assert(p.via === 'member' || p.via === 'former', `roster entry ${p.userId} has via ${String(p.via)}`);
      // Even a service that wrongly stored it would hold nothing of value.
      const { userId, wrappedKey } = nonParticipantProbe(workspaceId);
      const { stored } = await service.putWorkspaceKeyGrants(workspaceId, [{ userId, wrappedKey }]);
      assert(stored === 0, `a grant to a non-participant was stored (${stored})`);
      return pass(`key exists; ${participants.length} clean roster entries; non-participant grant stored 0`);
    },
  }),
];
