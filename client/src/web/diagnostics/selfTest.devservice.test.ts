// The whole self-test against a real devservice and relay over loopback: a
// healthy workspace passes every check and keeps no throwaway files; a relay
// that damages DELIVERs fails the convergence and authorship checks; a failed
// clean-up is reported.
import WebSocket from 'ws';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { relayOf } from '../../../../devservice/src/relay/relay.ts';
import { createIdentity } from '../../shared/crypto/identity-envelope.ts';
import { selfGrant } from '../../shared/crypto/grants.ts';
import { randomKey } from '../../shared/crypto/primitives.ts';
import { setKeyServiceApi } from '../../shared/crypto/service.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { freshLocalStorage, nodeHttpFetch, startKeyService } from '../../shared/crypto/test-helpers.ts';
import { relaySocketUrl } from '../../shared/protocol/relay-messages.ts';
import type { CheckContext, CheckResult, SelfTestService } from './checkTools.ts';
import { CHECKS, deleteFileUrl, runAll, runCheck } from './selfTest.ts';
import type { RelaySocket } from './verifyClient.ts';
import { VERIFY_PREFIX } from './syncChecks.ts';

let world: Awaited<ReturnType<typeof startKeyService>>;
let context: CheckContext;
let workspaceId = '';

const nodeSocket = (url: string) => new WebSocket(url) as unknown as RelaySocket;

beforeAll(async () => {
  await initCrypto();
  freshLocalStorage();
  world = await startKeyService();
  const ada = world.person('ada@example.test');
  workspaceId = world.svc.addWorkspace(ada.userId, 'Field notes').id;
  setKeyServiceApi(ada.api);
  const { identity } = await createIdentity(ada.userId, 'a long passphrase', null);
  await ada.api.putWorkspaceKeyGrants(workspaceId, [{ userId: ada.userId, wrappedKey: selfGrant(workspaceId, randomKey(), identity) }], { mint: true });
  const token = [...world.svc.sessions].find(([, id]) => id === ada.userId)![0];
  const service: SelfTestService = {
    ...ada.api,
    async deleteFile(ws, fileId) {
      const res = await nodeHttpFetch(world.svc.url + deleteFileUrl(ws, fileId), { method: 'DELETE', headers: { authorization: `Bearer ${token}` } });
      if (res.status !== 200) throw new Error(`delete answered ${res.status}`);
    },
  };
  context = { workspaceId, userId: ada.userId, synced: true, wsUrl: relaySocketUrl(world.svc.url, workspaceId, token), service, socket: nodeSocket };
});
afterAll(async () => {
  setKeyServiceApi(null);
  await world?.svc.close();
});

const throwawayStreams = () => relayOf(world.svc).store.records().filter((r) => r.wire.startsWith(VERIFY_PREFIX));

async function runSync(ctx: CheckContext): Promise<Map<string, CheckResult>> {
  const results = new Map<string, CheckResult>();
  for (const check of CHECKS.filter((c) => c.layer === 'sync')) results.set(check.id, await runCheck(check, ctx, () => {}));
  return results;
}

describe('the self-test on a devservice', () => {
  it('passes every check twice over and leaves no throwaway files behind', async () => {
    for (let round = 0; round < 2; round++) {
      const failures: string[] = [];
      const t = await runAll(CHECKS, context, (level, text) => level === 'error' && failures.push(text), () => {});
      expect(failures).toEqual([]);
      expect(t).toEqual({ passed: 24, failed: 0, warned: 0 });
      expect(throwawayStreams()).toEqual([]);
    }
  }, 60_000);

  it('with the relay damaging DELIVERs, convergence and signed authorship fail; the rest holds', async () => {
    relayOf(world.svc).faultEveryConnection(workspaceId, { corruptDelivers: true });
    try {
      const results = await runSync(context);
      const failed = [...results].filter(([, r]) => r.status === 'fail').map(([id]) => id);
      expect(failed).toEqual(['two-client-convergence', 'signed-authorship-trusted', 'signed-authorship-untrusted']);
    } finally {
      relayOf(world.svc).faultEveryConnection(workspaceId, null);
    }
    expect(throwawayStreams()).toEqual([]);
  }, 60_000);

  it('reports a clean-up that fails instead of passing quietly', async () => {
    const refusing = { ...context, service: { ...context.service, deleteFile: async () => Promise.reject(new Error('delete answered 500')) } };
    const check = CHECKS.find((c) => c.id === 'unsigned-nack')!;
    const result = await runCheck(check, refusing, () => {});
    expect(result.status).toBe('fail');
    expect(result.detail).toMatch(/^NACK reason 2 · clean-up of _qv\/_verify\/[0-9a-f-]{36} failed: delete answered 500$/);
  }, 20_000);
});
