// @vitest-environment happy-dom
// The gate's state machine against a real devservice, on a blank device per test.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';
import { useKeyService, wipeDeviceStore, type TestPerson } from '../../shared/crypto/test-helpers.ts';
import { until } from '../sync/hook-test-support.ts';
import { randomKey } from '../../shared/crypto/primitives.ts';
import { putSealed, storeKeys } from '../../shared/crypto/device-store.ts';
import { loadDeviceIdentity, saveDeviceIdentity } from '../../shared/crypto/device-identity.ts';
import { publicIdentity } from '../../shared/crypto/identity.ts';
import {
  changeIdentityPassphrase, changePassphraseOnServer, createIdentity, regenerateRecoveryKeyOnServer, unlockIdentity,
} from '../../shared/crypto/identity-envelope.ts';
import { setKeyServiceApi, type KeyServiceApi } from '../../shared/crypto/service.ts';
import { keysState } from '../../../../devservice/src/routes/keys.ts';
import { reportIdentityReplaced } from './identityReplaced.ts';
import { CHANGED_ELSEWHERE, LOCKED_AFTER_INACTIVITY, OFFLINE_GATE, START_FRESH, useEncryptionGate, type EncryptionGate } from './useEncryptionGate.ts';

const service = useKeyService();
let n = 0;

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setKeyServiceApi(null);
  Object.defineProperty(navigator, 'onLine', { value: true, configurable: true });
});

function person(): TestPerson {
  const p = service.person(`gate${n++}@example.com`);
  setKeyServiceApi(p.api);
  return p;
}

/** A person whose identity was made on another device: the service has it, this device does not. */
async function personElsewhere(passphrase = 'first passphrase') {
  const p = person();
  const created = await createIdentity(p.userId, passphrase, null);
  await wipeDeviceStore();
  return { ...p, ...created };
}

function mount(userId: string, enabled = true, relockMinutes = 0) {
  return renderHook((props: { userId: string; enabled: boolean; relockMinutes: number }) => useEncryptionGate(props.userId, props.enabled, props.relockMinutes), {
    initialProps: { userId, enabled, relockMinutes },
  });
}

async function settle(result: { current: EncryptionGate }, what: (g: EncryptionGate) => boolean, label: string) {
  await until(() => what(result.current), label, 15_000);
}

const serverBoxKey = (userId: string) => keysState(service.svc).identities.get(userId)?.boxPublicKey ?? null;

describe('first set-up', () => {
  it('needs set-up, shows the recovery key once after creating, and opens on dismissal', async () => {
    const me = person();
    const { result } = mount(me.userId);
    expect(result.current.status).toBe('loading');
    await settle(result, (g) => g.status === 'needs-setup', 'needs-setup');
    expect(result.current).toMatchObject({ message: null, recoveryKey: null, busy: false });

    let pending!: Promise<void>;
    act(() => {
      pending = result.current.submitPassphrase('a good passphrase');
    });
    expect(result.current.busy).toBe(true);
    await act(() => pending);
    expect(result.current.status).toBe('needs-setup');
    expect(result.current.busy).toBe(false);
    expect(result.current.recoveryKey).toMatch(/^[A-Za-z0-9+/]{43}=$/);
    const device = await loadDeviceIdentity(me.userId);
    expect(publicIdentity(device!).boxPublicKey).toBe(serverBoxKey(me.userId));

    act(() => result.current.dismissRecoveryKey());
    expect(result.current).toMatchObject({ status: 'ready', recoveryKey: null });
  });

  it('a refused passphrase leaves the service untouched and shows the rule', async () => {
    const me = person();
    const { result } = mount(me.userId);
    await settle(result, (g) => g.status === 'needs-setup', 'needs-setup');
    await act(() => result.current.submitPassphrase('seven c'));
    expect(result.current).toMatchObject({ status: 'needs-setup', busy: false, message: 'Passphrase must be at least 8 characters.' });
    expect(serverBoxKey(me.userId)).toBeNull();
  });

  it('a device that already holds the identity opens at once, even offline', async () => {
    const me = person();
    await createIdentity(me.userId, 'a good passphrase', null);
    const calls: string[] = [];
    setKeyServiceApi({ getMyIdentity: async () => (calls.push('get'), Promise.reject(new TypeError('offline'))) } as unknown as KeyServiceApi);
    Object.defineProperty(navigator, 'onLine', { value: false, configurable: true });
    const { result } = mount(me.userId);
    await settle(result, (g) => g.status === 'ready', 'ready');
    // The background check failed quietly.
    await until(() => calls.length === 1, 'the background check');
    expect(result.current).toMatchObject({ status: 'ready', message: null });
  });

  it('not enabled lets everything through without asking anyone', async () => {
    setKeyServiceApi(null);
    const { result } = mount('nobody', false);
    expect(result.current.status).toBe('ready');
  });
});

describe('unlock and recovery', () => {
  it('asks for the passphrase of an identity made elsewhere; a wrong one is refused, the right one opens', async () => {
    const me = await personElsewhere('first passphrase');
    const { result } = mount(me.userId);
    await settle(result, (g) => g.status === 'needs-unlock', 'needs-unlock');
    expect(result.current.message).toBeNull();

    await act(() => result.current.submitPassphrase('not the passphrase'));
    expect(result.current).toMatchObject({ status: 'needs-unlock', busy: false, message: 'Wrong passphrase.' });
    await act(() => result.current.submitPassphrase('first passphrase'));
    expect(result.current).toMatchObject({ status: 'ready', busy: false, message: null });
    expect(publicIdentity((await loadDeviceIdentity(me.userId))!)).toEqual(publicIdentity(me.identity));
  });

  it('the recovery key (with stray white space) sets a new passphrase and opens', async () => {
    const me = await personElsewhere('first passphrase');
    const { result } = mount(me.userId);
    await settle(result, (g) => g.status === 'needs-unlock', 'needs-unlock');
    await act(() => result.current.submitRecoveryKey(`  ${me.recoveryKey}\n`, 'second passphrase'));
    expect(result.current).toMatchObject({ status: 'ready', message: null });
    // The service now holds the new wrap: the new passphrase opens it on a blank device.
    await wipeDeviceStore();
    const reply = await me.api.getMyIdentity();
    await expect(unlockIdentity(me.userId, reply.identity!, 'second passphrase')).resolves.toBeTruthy();
  });

  it('a wrong recovery key is refused with its text', async () => {
    const me = await personElsewhere();
    const { result } = mount(me.userId);
    await settle(result, (g) => g.status === 'needs-unlock', 'needs-unlock');
    await act(() => result.current.submitRecoveryKey(Buffer.from(randomKey()).toString('base64'), 'second passphrase'));
    expect(result.current).toMatchObject({ status: 'needs-unlock', message: 'Invalid recovery key.', busy: false });
  });
});

describe('start fresh', () => {
  it('replaces the identity on the service, naming the old box key as the precondition', async () => {
    const me = await personElsewhere();
    const oldKey = serverBoxKey(me.userId);
    const { result } = mount(me.userId);
    await settle(result, (g) => g.status === 'needs-unlock', 'needs-unlock');
    await act(() => result.current.forgotPassphrase());
    expect(result.current).toMatchObject({ status: 'needs-setup', message: START_FRESH, recoveryKey: null, busy: false });

    await act(() => result.current.submitPassphrase('a fresh passphrase'));
    expect(result.current.recoveryKey).toBeTruthy();
    expect(serverBoxKey(me.userId)).not.toBe(oldKey);
    expect(publicIdentity((await loadDeviceIdentity(me.userId))!).boxPublicKey).toBe(serverBoxKey(me.userId));
  });

  it('refuses when another device replaced the identity meanwhile, and writes nothing on this device', async () => {
    const me = await personElsewhere();
    const { result } = mount(me.userId);
    await settle(result, (g) => g.status === 'needs-unlock', 'needs-unlock');
    await act(() => result.current.forgotPassphrase());
    // Another device starts fresh first.
    await createIdentity(me.userId, 'the other device', serverBoxKey(me.userId));
    await wipeDeviceStore();
    const winner = serverBoxKey(me.userId);

    await act(() => result.current.submitPassphrase('a fresh passphrase'));
    expect(result.current).toMatchObject({
      status: 'needs-setup',
      busy: false,
      recoveryKey: null,
      message: 'Your encryption identity was changed on another device. Reload and try again.',
    });
    expect(serverBoxKey(me.userId)).toBe(winner);
    expect(await loadDeviceIdentity(me.userId)).toBeNull();
  });
});

describe('changes made on another device', () => {
  it('a new identity made elsewhere relocks this device with its text', async () => {
    const me = person();
    await createIdentity(me.userId, 'first passphrase', null);
    // Another device starts fresh; this device still holds the old identity.
    const mine = await loadDeviceIdentity(me.userId);
    await createIdentity(me.userId, 'other passphrase', serverBoxKey(me.userId));
    await saveDeviceIdentity(me.userId, mine!);

    const { result } = mount(me.userId);
    await settle(result, (g) => g.status === 'needs-unlock', 'needs-unlock');
    expect(result.current.message).toBe(CHANGED_ELSEWHERE);
    expect(await loadDeviceIdentity(me.userId)).toBeNull();
    await act(() => result.current.submitPassphrase('other passphrase'));
    expect(result.current.status).toBe('ready');
  });

  it("a sync client's word that the identity was replaced relocks as the inactivity lock does", async () => {
    const me = person();
    await createIdentity(me.userId, 'first passphrase', null);
    const other = person();
    setKeyServiceApi(me.api);
    const { result } = mount(me.userId);
    await settle(result, (g) => g.status === 'ready', 'ready');
    await putSealed('wskey:w1', randomKey());

    // Word about another user changes nothing here.
    act(() => reportIdentityReplaced(other.userId));
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(result.current.status).toBe('ready');

    act(() => reportIdentityReplaced(me.userId));
    await settle(result, (g) => g.status === 'needs-unlock', 'needs-unlock');
    expect(result.current.message).toBe(CHANGED_ELSEWHERE);
    expect(await loadDeviceIdentity(me.userId)).toBeNull();
    expect((await storeKeys()).filter((k) => k.startsWith('wskey:'))).toEqual([]);
    await act(() => result.current.submitPassphrase('first passphrase'));
    expect(result.current.status).toBe('ready');
  });

  it('a passphrase changed elsewhere does not relock', async () => {
    const me = person();
    const created = await createIdentity(me.userId, 'first passphrase', null);
    await changeIdentityPassphrase(me.userId, { ...created.envelope }, 'first passphrase', 'second passphrase');
    const checked: string[] = [];
    const api = me.api;
    setKeyServiceApi({ ...api, getMyIdentity: async () => (checked.push('get'), api.getMyIdentity()) });
    const { result } = mount(me.userId);
    await settle(result, (g) => g.status === 'ready', 'ready');
    await until(() => checked.length === 1, 'the background check');
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(result.current.status).toBe('ready');
    expect(await loadDeviceIdentity(me.userId)).not.toBeNull();
  });
});

describe('relock after inactivity', () => {
  it('locks after the chosen minutes without input, forgetting the identity and every cached workspace key', async () => {
    const me = person();
    await createIdentity(me.userId, 'first passphrase', null);
    await putSealed('wskey:w1', randomKey());
    await putSealed('wskey:w2', randomKey());
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { result } = mount(me.userId, true, 15);
    await settle(result, (g) => g.status === 'ready', 'ready');

    act(() => vi.advanceTimersByTime(15 * 60_000 - 1000));
    // Input restarts the period: a key, a pointer press, the page coming back.
    act(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' })));
    act(() => vi.advanceTimersByTime(15 * 60_000 - 1000));
    act(() => window.dispatchEvent(new Event('pointerdown')));
    act(() => vi.advanceTimersByTime(15 * 60_000 - 1000));
    act(() => window.dispatchEvent(new Event('visibilitychange')));
    act(() => vi.advanceTimersByTime(15 * 60_000 - 1000));
    // A lock would have started forgetting by now; the store answers after it.
    expect(await loadDeviceIdentity(me.userId)).not.toBeNull();
    expect(result.current.status).toBe('ready');

    act(() => vi.advanceTimersByTime(1000));
    await settle(result, (g) => g.status === 'needs-unlock', 'needs-unlock');
    expect(result.current.message).toBe(LOCKED_AFTER_INACTIVITY);
    expect(await loadDeviceIdentity(me.userId)).toBeNull();
    expect((await storeKeys()).filter((k) => k.startsWith('wskey:') || k.startsWith('identity:'))).toEqual([]);

    // Unlocking again restarts the timer.
    await act(() => result.current.submitPassphrase('first passphrase'));
    expect(result.current.status).toBe('ready');
    act(() => vi.advanceTimersByTime(15 * 60_000));
    await settle(result, (g) => g.status === 'needs-unlock', 'needs-unlock again');
  });

  it.each([
    ['never (0)', 0],
    ['a setting turned off while waiting', 'off'],
  ] as const)('does not lock: %s', async (_label, setting) => {
    const me = person();
    await createIdentity(me.userId, 'first passphrase', null);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { result, rerender } = mount(me.userId, true, setting === 0 ? 0 : 15);
    await settle(result, (g) => g.status === 'ready', 'ready');
    act(() => vi.advanceTimersByTime(10 * 60_000));
    rerender({ userId: me.userId, enabled: true, relockMinutes: 0 });
    act(() => vi.advanceTimersByTime(24 * 60 * 60_000));
    await act(async () => new Promise((r) => setImmediate(r)));
    expect(result.current.status).toBe('ready');
    expect(await loadDeviceIdentity(me.userId)).not.toBeNull();
  });
});

describe('unlocking after the passphrase changed on another device', () => {
  /**
   * A device unlocked with P1 and R1 and a 15-minute auto-lock; meanwhile
   * another device sets P2 and makes a new recovery key R2; the lock fires.
   */
  async function lockedAfterChangesElsewhere() {
    const me = person();
    const created = await createIdentity(me.userId, 'passphrase one', null);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const gate = mount(me.userId, true, 15);
    await settle(gate.result, (g) => g.status === 'ready', 'ready');
    // The gate has remembered the envelope of P1 and R1 by now.
    await until(() => envelopeOf(me.userId) !== null, 'the envelope');
    await act(async () => new Promise((r) => setImmediate(r)));

    await changePassphraseOnServer(me.userId, 'passphrase one', 'passphrase two');
    const r2 = await regenerateRecoveryKeyOnServer(me.userId, 'passphrase two');
    act(() => vi.advanceTimersByTime(15 * 60_000));
    await settle(gate.result, (g) => g.status === 'needs-unlock', 'locked');
    expect(gate.result.current.message).toBe(LOCKED_AFTER_INACTIVITY);
    return { me, gate, r1: created.recoveryKey, r2 };
  }

  const envelopeOf = (userId: string) => {
    const stored = keysState(service.svc).identities.get(userId);
    return stored ? JSON.stringify(stored) : null;
  };

  it('the old passphrase and the old recovery key are refused and change nothing; the new passphrase opens', async () => {
    const { me, gate, r1 } = await lockedAfterChangesElsewhere();
    const before = envelopeOf(me.userId);

    await act(() => gate.result.current.submitPassphrase('passphrase one'));
    expect(gate.result.current).toMatchObject({ status: 'needs-unlock', busy: false, message: 'Wrong passphrase.' });
    await act(() => gate.result.current.submitRecoveryKey(r1, 'passphrase three'));
    expect(gate.result.current).toMatchObject({ status: 'needs-unlock', busy: false, message: 'Invalid recovery key.' });
    expect(envelopeOf(me.userId)).toBe(before);
    expect(await loadDeviceIdentity(me.userId)).toBeNull();

    await act(() => gate.result.current.submitPassphrase('passphrase two'));
    expect(gate.result.current).toMatchObject({ status: 'ready', busy: false, message: null });
    expect(envelopeOf(me.userId)).toBe(before);
  });

  it('the new recovery key opens and stays the recovery key', async () => {
    const { me, gate, r2 } = await lockedAfterChangesElsewhere();
    const recoveryWrap = () => keysState(service.svc).identities.get(me.userId)?.recoveryWrappedSecret;
    const r2Wrap = recoveryWrap();

    await act(() => gate.result.current.submitRecoveryKey(r2, 'passphrase three'));
    expect(gate.result.current).toMatchObject({ status: 'ready', busy: false, message: null });
    expect(recoveryWrap()).toBe(r2Wrap);
    const reply = await me.api.getMyIdentity();
    await expect(unlockIdentity(me.userId, reply.identity!, 'passphrase three')).resolves.toBeTruthy();
  });

  it('offline, the remembered envelope is used without asking', async () => {
    const { me, gate } = await lockedAfterChangesElsewhere();
    const asked: string[] = [];
    setKeyServiceApi({ getMyIdentity: async () => (asked.push('get'), Promise.reject(new TypeError('offline'))) } as unknown as KeyServiceApi);
    Object.defineProperty(navigator, 'onLine', { value: false, configurable: true });
    // Offline, only the passphrase of the envelope seen last can be checked.
    await act(() => gate.result.current.submitPassphrase('passphrase one'));
    expect(gate.result.current.status).toBe('ready');
    expect(asked).toEqual([]);
    expect(await loadDeviceIdentity(me.userId)).not.toBeNull();
  });

  it.each([
    ['out of reach although the browser says online: the remembered envelope', () => new TypeError('Load failed'), 'ready', null],
    ['a service error: its text, and nothing unlocked', () => Object.assign(new Error('503: {"error":"Try later"}'), { status: 503 }), 'needs-unlock', 'Try later'],
  ] as const)('online, the current envelope cannot be fetched: %s', async (_n, failure, status, message) => {
    const { gate } = await lockedAfterChangesElsewhere();
    setKeyServiceApi({ getMyIdentity: async () => Promise.reject(failure()) } as unknown as KeyServiceApi);
    await act(() => gate.result.current.submitPassphrase('passphrase one'));
    expect(gate.result.current).toMatchObject({ status, message });
  });

  it('"Lost both (start fresh)" names the box key current on the service, not the one seen at start-up', async () => {
    const me = person();
    await createIdentity(me.userId, 'passphrase one', null);
    const gate = mount(me.userId);
    await settle(gate.result, (g) => g.status === 'ready', 'ready');
    await until(() => envelopeOf(me.userId) !== null, 'the envelope');
    await act(async () => new Promise((r) => setImmediate(r)));
    // Another device starts fresh; this device, not told yet, is then locked out by hand.
    await createIdentity(me.userId, 'other device', serverBoxKey(me.userId));
    const othersKey = serverBoxKey(me.userId);
    await act(() => gate.result.current.forgotPassphrase());
    await act(() => gate.result.current.submitPassphrase('a fresh passphrase'));
    expect(gate.result.current.recoveryKey).toBeTruthy();
    expect(serverBoxKey(me.userId)).not.toBe(othersKey);
    expect(publicIdentity((await loadDeviceIdentity(me.userId))!).boxPublicKey).toBe(serverBoxKey(me.userId));
  });
});

describe('failures', () => {
  it('offline without a device identity: the offline text', async () => {
    const me = person();
    setKeyServiceApi({ getMyIdentity: () => Promise.reject(new TypeError('Load failed')) } as unknown as KeyServiceApi);
    Object.defineProperty(navigator, 'onLine', { value: false, configurable: true });
    const { result } = mount(me.userId);
    await settle(result, (g) => g.status === 'error', 'error');
    expect(result.current.message).toBe(OFFLINE_GATE);
  });

  it('online, a failed check shows the failure', async () => {
    const me = person();
    setKeyServiceApi({ getMyIdentity: () => Promise.reject(new Error('503: unavailable')) } as unknown as KeyServiceApi);
    const { result } = mount(me.userId);
    await settle(result, (g) => g.status === 'error', 'error');
    expect(result.current.message).toBe('503: unavailable');
  });

  it('a superseded run does not change the state of the next user', async () => {
    const first = await personElsewhere();
    const second = person();
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const api = first.api;
    let asked = false;
    setKeyServiceApi({ ...api, getMyIdentity: async () => ((asked = true), await held, api.getMyIdentity()) });
    const { result, rerender } = mount(first.userId);
    await until(() => asked, "the first user's check");
    setKeyServiceApi(second.api);
    rerender({ userId: second.userId, enabled: true, relockMinutes: 0 });
    await settle(result, (g) => g.status === 'needs-setup', 'needs-setup of the second user');
    release();
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(result.current.status).toBe('needs-setup');
  });
});
