// The self-test against a fake service: its step list, the texts it passes
// and fails with, its log, and the probes that must never touch real keys.
import { beforeAll, describe, expect, it } from 'vitest';
import { openWorkspaceKeyGrant } from '../../shared/crypto/grants.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import type { CheckContext, CheckResult, SelfTestService } from './checkTools.ts';
import { CAS_NOT_TESTABLE, MINT_NOT_TESTABLE, STALE_BOX_KEY, nonParticipantProbe } from './accessChecks.ts';
import { formatLogLine, type LogLevel } from './operatorLog.ts';
import { CHECKS, deleteFileUrl, operatorRelayUrl, runAll, runCheck } from './selfTest.ts';
import { NO_SOCKET } from './syncChecks.ts';

beforeAll(() => initCrypto());

const ENVELOPE = { boxPublicKey: 'box', signPublicKey: 'sign', wrappedSecret: 'w', kdfSalt: 'i1:s', recoveryWrappedSecret: null };

function refusal(status: number) {
  return Object.assign(new Error(`${status}: refused`), { status });
}

/** A service that behaves; each test breaks one thing. */
function fakeService(overrides: Partial<SelfTestService> = {}) {
  const calls = { grants: [] as { userId: string; wrappedKey: string }[][], setups: [] as unknown[], deleted: [] as string[] };
  const service: SelfTestService = {
    getMyIdentity: async () => ({ identity: { ...ENVELOPE } }),
    setupIdentity: async (envelope) => {
      calls.setups.push(envelope);
      throw refusal(409);
    },
    getMyWorkspaceKey: async () => ({ grant: '{"v":1}', keyExists: true }),
    putWorkspaceKeyGrants: async (_id, grants, extra) => {
      calls.grants.push(grants);
      if (extra?.mint) throw refusal(409);
      return { stored: 0 };
    },
    listWorkspaceKeys: async () => ({ participants: [{ userId: 'u1', name: 'Ada', hasGrant: true, via: 'member' }], autoGrant: true }),
    deleteFile: async (_ws, fileId) => {
      calls.deleted.push(fileId);
    },
    ...overrides,
  };
  return { service, calls };
}

function context(service: SelfTestService, wsUrl: string | null = null): CheckContext {
  return { workspaceId: 'ws-1', userId: 'u1', synced: wsUrl !== null, wsUrl, service };
}

async function runOne(id: string, service: SelfTestService): Promise<CheckResult> {
  return runCheck(CHECKS.find((c) => c.id === id)!, context(service), () => {});
}

describe('the self-test', () => {
  it('lists its 24 checks in three layers, in order', () => {
    expect(CHECKS.map((c) => `${c.layer}:${c.id}`)).toEqual([
      'crypto:aead-roundtrip', 'crypto:aead-tamper', 'crypto:aead-nonce-unique', 'crypto:aead-aad-bind',
      'crypto:sealbox-roundtrip', 'crypto:sign-verify', 'crypto:grant-roundtrip', 'crypto:grant-forgery',
      'crypto:workspace-key-hierarchy', 'crypto:recovery-roundtrip', 'crypto:fingerprints',
      'access:identity-self-scoped', 'access:wskeys-no-wrapped-leak', 'access:grant-self-scoped', 'access:setup-identity-cas',
      'access:mint-cas', 'access:workspace-key-endpoints',
      'sync:content-blind-wire', 'sync:two-client-convergence', 'sync:decrypt-failure-surfaced',
      'sync:signed-authorship-trusted', 'sync:signed-authorship-untrusted', 'sync:oversized-nack', 'sync:unsigned-nack',
    ]);
    expect(CHECKS.find((c) => c.id === 'oversized-nack')!.title).toBe('Oversized submit draws a NACK (not a silent drop)');
    expect(CHECKS.some((c) => c.heavy)).toBe(false);
  });

  it('passes crypto and access on a healthy service; without a socket every sync row fails at once', async () => {
    const { service } = fakeService();
    const lines: { level: LogLevel; text: string }[] = [];
    const results = new Map<string, CheckResult | 'running'>();
    const started = Date.now();
    const t = await runAll(CHECKS, context(service), (level, text) => lines.push({ level, text }), (id, r) => results.set(id, r));
    expect(Date.now() - started).toBeLessThan(15_000);
    expect(t).toEqual({ passed: 17, failed: 7, warned: 0 });
    for (const check of CHECKS) {
      const r = results.get(check.id) as CheckResult;
      expect([check.id, r.status]).toEqual([check.id, check.layer === 'sync' ? 'fail' : 'pass']);
      if (check.layer === 'sync') expect(r.detail).toBe(NO_SOCKET);
    }
    expect(lines[0]).toEqual({ level: 'info', text: '=== Running 24 checks (heavy checks excluded) ===' });
    expect(lines.at(-1)).toEqual({ level: 'error', text: '=== Done: 17 passed, 7 failed, 0 skipped ===' });
    expect(lines).toContainEqual({ level: 'ok', text: 'AEAD encrypt/decrypt round-trip [#7] — 75 bytes sealed and opened' });
    expect(lines).toContainEqual({ level: 'error', text: `Two clients converge through the relay [#7] — ${NO_SOCKET}` });
    expect(lines.some((l) => l.level === 'info' && /^ {4}granter sign key: .{16}…$/.test(l.text))).toBe(true);
    expect(lines.some((l) => /^ {4}sample fingerprint: ([0-9A-F]{4} ){7}[0-9A-F]{4}$/.test(l.text))).toBe(true);
  });

  it.each([
    ['setup-identity-cas', { setupIdentity: async () => ({ ok: true }) }, 'fail', 'a stale identity write was accepted'],
    ['setup-identity-cas', { setupIdentity: async () => Promise.reject(refusal(400)) }, 'fail', 'a stale identity write failed with 400, not 409'],
    ['setup-identity-cas', { getMyIdentity: async () => ({ identity: null }) }, 'warn', CAS_NOT_TESTABLE],
    ['mint-cas', { putWorkspaceKeyGrants: async () => ({ stored: 1 }) }, 'fail', 'a re-mint was accepted'],
    ['mint-cas', { getMyWorkspaceKey: async () => ({ grant: null, keyExists: true }) }, 'warn', MINT_NOT_TESTABLE],
    ['workspace-key-endpoints', { putWorkspaceKeyGrants: async () => ({ stored: 1 }) }, 'fail', 'a grant to a non-participant was stored (1)'],
    ['workspace-key-endpoints', { getMyWorkspaceKey: async () => ({ grant: null, keyExists: false }) }, 'fail', 'the workspace has no key'],
    ['wskeys-no-wrapped-leak', {
      listWorkspaceKeys: async () => ({ participants: [{ userId: 'u2', name: 'B', hasGrant: true, via: 'member', wrappedKey: 'x' } as never], autoGrant: true }),
    }, 'fail', 'roster entry u2 carries wrappedKey'],
    ['grant-self-scoped', { getMyWorkspaceKey: async () => ({ grant: null, keyExists: 'yes' as never }) }, 'fail', 'keyExists is not a boolean'],
    ['identity-self-scoped', { getMyIdentity: async () => Promise.reject(new Error('500: boom')) }, 'fail', '500: boom'],
  ] as const)('%s reports a broken service: %s', async (id, override, status, detail) => {
    const { service } = fakeService(override as Partial<SelfTestService>);
    expect(await runOne(id, service)).toMatchObject({ status, detail });
  });

  it('re-posts the current envelope with a stale expected box key', async () => {
    const { service, calls } = fakeService();
    await runOne('setup-identity-cas', service);
    expect(calls.setups).toEqual([{ ...ENVELOPE, expectedBoxPublicKey: STALE_BOX_KEY }]);
  });
});

describe('the probes leave real keys alone', () => {
  it('the non-participant grant seals a fresh random key to a throwaway identity each time', async () => {
    const { service, calls } = fakeService();
    await runOne('workspace-key-endpoints', service);
    const [[sent]] = calls.grants;
    expect(sent.userId).toMatch(/^not-a-participant-[0-9a-f-]{36}$/);
    const first = nonParticipantProbe('ws-1');
    const second = nonParticipantProbe('ws-1');
    const keyOf = (p: typeof first) => openWorkspaceKeyGrant(p.recipient, p.wrappedKey, 'ws-1');
    expect(keyOf(first).wsKey).toHaveLength(32);
    expect(Buffer.from(keyOf(first).wsKey).equals(Buffer.from(keyOf(second).wsKey))).toBe(false);
    expect(keyOf(first).granterSignPub).not.toBe(keyOf(second).granterSignPub);
  });

  it('deletes a throwaway file by its id as one path segment', () => {
    expect(deleteFileUrl('ws-1', '_qv/_verify/0b7e')).toBe('/api/workspaces/ws-1/files/_qv%2F_verify%2F0b7e');
  });

  it('the relay URL needs a desktop session and a synced workspace', () => {
    const session = { serverUrl: 'http://localhost:7/', token: 'a b' };
    expect(operatorRelayUrl({ id: 'w 1' }, session)).toBe('ws://localhost:7/sync/w%201?token=a%20b');
    expect(operatorRelayUrl({ id: 'w1', canSync: false }, session)).toBeNull();
    expect(operatorRelayUrl({ id: 'w1', localOnly: true }, session)).toBeNull();
    expect(operatorRelayUrl({ id: 'w1' }, null)).toBeNull();
  });

  it('writes log lines as the copy shows them', () => {
    expect(formatLogLine({ at: '09:05:03.007', level: 'ok', text: 'done' })).toBe('[09:05:03.007] OK    done');
    expect(formatLogLine({ at: '09:05:03.007', level: 'error', text: 'x' })).toBe('[09:05:03.007] ERROR x');
  });
});
