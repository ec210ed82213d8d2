import { afterEach, describe, expect, it } from 'vitest';
import { ManualClock, flushAsync } from '../sync/engine/engine-test-support.ts';
import { AgentPins, PIN_CHECK_MS, PIN_IDLE_LIMIT_MS } from './agentPins.ts';
import { BackgroundSweep, DrainTimer, SWEEP_TIMING, type SweepWorkspace } from './backgroundSweep.ts';
import {
  liveSyncSnapshot, publishLiveWorkspace, resetLiveWorkspaces, subscribeLiveChanges, subscribeLiveMembership,
  subscribeLiveWorkspace, withdrawLiveWorkspace, workspaceSyncStatus, type LiveWorkspace,
} from './liveWorkspaces.ts';
import { nextMountedIds, routedWorkspaceId } from './recentHosts.ts';

afterEach(() => resetLiveWorkspaces());

function live(wsId: string, connected = false): LiveWorkspace {
  return {
    wsId, workspace: null, notFound: false, files: [], apps: [], sync: { connected }, fileOps: null, encReady: false,
    encGate: { status: 'loading' }, encValue: null, desktopAuth: null, refreshWorkspace: () => {},
  };
}

describe('liveWorkspaces listeners', () => {
  it.each([
    ['a first publication', (_a: LiveWorkspace) => publishLiveWorkspace(live('w1')), [1, 1, 1]],
    ['a replacement', (a: LiveWorkspace) => (publishLiveWorkspace(a), publishLiveWorkspace(live('w1', true))), [2, 1, 2]],
    ['the same entry again', (a: LiveWorkspace) => (publishLiveWorkspace(a), publishLiveWorkspace(a)), [1, 1, 1]],
    ['a withdrawal', (a: LiveWorkspace) => (publishLiveWorkspace(a), withdrawLiveWorkspace('w1')), [2, 2, 2]],
  ])('%s notifies per-id, membership and every-change listeners %j times', (_, act, [perId, members, every]) => {
    const counts = [0, 0, 0];
    subscribeLiveWorkspace('w1', () => counts[0]++);
    subscribeLiveMembership(() => counts[1]++);
    subscribeLiveChanges(() => counts[2]++);
    act(live('w1'));
    expect(counts).toEqual([perId, members, every]);
  });

  it('snapshots mounted and connected ids, each sorted', () => {
    publishLiveWorkspace(live('b', true));
    publishLiveWorkspace(live('a'));
    publishLiveWorkspace(live('c', true));
    expect(liveSyncSnapshot()).toBe('a,b,c|b,c');
  });
});

describe('workspaceSyncStatus', () => {
  it.each([
    ['offline', false, 'w1|w1', true, 'offline'],
    ['connected host', true, 'w1|w1', true, 'connected'],
    ['host still connecting', true, 'w1|', true, 'connecting'],
    ['no host mounted', true, '|', true, 'connected'],
    ['a row that cannot sync', true, 'w1|', false, null],
  ])('%s', (_, online, snapshot, canSync, want) => {
    expect(workspaceSyncStatus([{ ids: ['w1'], canSync }], online, snapshot)).toEqual([want]);
  });
});

describe('recent hosts', () => {
  it('keeps the five most recently routed workspaces, or more when more are wanted', () => {
    let mounted: string[] = [];
    for (const id of ['w1', 'w2', 'w3', 'w4', 'w5', 'w6']) mounted = nextMountedIds([id], mounted);
    expect(mounted).toEqual(['w6', 'w5', 'w4', 'w3', 'w2']);
    expect(nextMountedIds(['w3'], mounted)).toEqual(['w3', 'w6', 'w5', 'w4', 'w2']);
    const many = ['a', 'b', 'c', 'd', 'e', 'f', 'g'];
    expect(nextMountedIds(many, mounted)).toEqual(many);
  });

  it.each([
    ['/w/abc/files', 'abc'], ['/w/home', null], ['/w/blank', null], ['/settings/ws/xyz/members', 'xyz'], ['/settings', null],
  ])('routes %s to %s', (path, want) => expect(routedWorkspaceId(path)).toBe(want));
});

function sweepRig(workspaces: SweepWorkspace[]) {
  const clock = new ManualClock();
  const state = { current: null as string | null, enteredAt: null as number | null, pinned: [] as string[], mounted: new Set<string>(), lists: 0 };
  const sweep = new BackgroundSweep({
    clock, isReady: async () => true,
    listWorkspaces: async () => {
      state.lists++;
      return workspaces;
    },
    currentWorkspace: () => state.current, enteredAt: () => state.enteredAt,
    pinnedIds: () => state.pinned, mountedIds: () => state.mounted, onChange: () => {},
  });
  return { clock, state, sweep };
}

const ws = (...ids: string[]) => ids.map((id) => ({ id, name: id }));

describe('background sweep', () => {
  it('mounts the first two passes 25 s after readiness and the next as each drains', async () => {
    const { clock, sweep } = sweepRig(ws('a', 'b', 'c', 'd', 'e'));
    sweep.start();
    await flushAsync();
    clock.advance(SWEEP_TIMING.firstSweepMs - 1);
    await flushAsync();
    expect(sweep.passes()).toEqual([]);
    clock.advance(1);
    await flushAsync();
    expect(sweep.passes().map((w) => w.id)).toEqual(['a', 'b']);
    sweep.drained('a');
    expect(sweep.passes().map((w) => w.id)).toEqual(['b', 'c']);
  });

  it('postpones a tick 5 s after the user opened a workspace in 10 s steps until 20 s have passed', async () => {
    const { clock, state, sweep } = sweepRig(ws('a'));
    sweep.start();
    await flushAsync();
    state.current = 'x';
    state.enteredAt = SWEEP_TIMING.firstSweepMs - 5_000;
    clock.advance(SWEEP_TIMING.firstSweepMs);
    await flushAsync();
    expect(state.lists).toBe(0);
    clock.advance(SWEEP_TIMING.holdRecheckMs);
    await flushAsync();
    expect(state.lists).toBe(0);
    clock.advance(SWEEP_TIMING.holdRecheckMs);
    await flushAsync();
    expect(state.lists).toBe(1);
  });

  it('never sweeps the open, pinned or mounted workspaces', async () => {
    const { state, sweep } = sweepRig(ws('open', 'pinned', 'mounted', 'other'));
    Object.assign(state, { current: 'open', pinned: ['pinned'], mounted: new Set(['mounted']) });
    await sweep.sweep();
    expect(sweep.passes().map((w) => w.id)).toEqual(['other']);
  });

  it('drops from its list a workspace the user then opens, so the next sweep goes on', async () => {
    const { state, sweep } = sweepRig(ws('a', 'b', 'c'));
    await sweep.sweep();
    sweep.drained('a');
    sweep.drained('b');
    // The user opens c before its pass ends; its pass unmounts and c stays open.
    state.current = 'c';
    state.mounted = new Set(['c']);
    expect(sweep.passes()).toEqual([]);
    // Later the user moves elsewhere while c stays mounted in the foreground.
    state.current = 'elsewhere';
    await sweep.sweep();
    expect(state.lists).toBe(2);
  });
});

describe('drain timer', () => {
  it.each([
    ['connects at 3 s', [[3_000, true]], 18_000],
    ['never connects', [], 30_000],
    ['keeps reconnecting', [[10_000, true], [20_000, false], [30_000, true], [40_000, false]], 45_000],
  ] as [string, [number, boolean][], number][])('releases a hub that %s at %d ms', (_, events, want) => {
    const clock = new ManualClock();
    let releasedAt: number | null = null;
    const timer = new DrainTimer(clock, () => (releasedAt = clock.now()));
    for (const [at, connected] of events) {
      clock.advance(at - clock.now());
      timer.connected(connected);
    }
    clock.advance(60_000);
    expect(releasedAt).toBe(want);
  });
});

describe('drain timer with a disk mirror pass', () => {
  type Step = [number, 'connected' | { passed: number; pending: number }];
  it.each([
    // Connected at 1 s; the mirror finishes its pass at 40 s, long after the 16 s release came due.
    ['waits for the pass to finish', [[1_000, 'connected'], [1_000, { passed: 0, pending: 500 }], [20_000, { passed: 200, pending: 300 }],
      [35_000, { passed: 450, pending: 50 }], [40_000, { passed: 500, pending: 0 }]], 40_000],
    // A pass that finishes before the connected release changes nothing.
    ['releases on time when the pass is quick', [[1_000, 'connected'], [2_000, { passed: 10, pending: 0 }]], 16_000],
    // A pass that stops getting anywhere is released 45 s after its last progress.
    ['gives up on a pass that stopped moving', [[1_000, 'connected'], [1_000, { passed: 0, pending: 500 }], [30_000, { passed: 100, pending: 400 }]], 75_000],
  ] as [string, Step[], number][])('%s', (_, steps, want) => {
    const clock = new ManualClock();
    let releasedAt: number | null = null;
    const timer = new DrainTimer(clock, () => (releasedAt = clock.now()));
    for (const [at, step] of steps) {
      clock.advance(at - clock.now());
      if (step === 'connected') timer.connected(true);
      else timer.mirrorProgress(step);
    }
    clock.advance(120_000);
    expect(releasedAt).toBe(want);
  });
});

describe('agent pins', () => {
  it('releases a pin idle for over ten minutes at the next check and keeps one in use', () => {
    const clock = new ManualClock();
    const pins = new AgentPins(clock);
    pins.pin({ id: 'idle', name: 'Idle' });
    pins.pin({ id: 'busy', name: 'Busy' });
    for (let t = 0; t <= PIN_IDLE_LIMIT_MS + 1_000; t += PIN_CHECK_MS) {
      clock.advance(PIN_CHECK_MS);
      if (t % (3 * 60_000) === 0) pins.touch('busy');
      pins.releaseIdle();
    }
    expect(pins.ids()).toEqual(['busy']);
  });

  it('holds released pins while their hosts drain; releasing all waits for each, and for none without hosts', async () => {
    const pins = new AgentPins(new ManualClock());
    pins.pin({ id: 'a', name: 'A' });
    pins.unpin('a');
    expect(pins.releasingList()).toEqual([]);
    await pins.releaseAll();

    const detach = pins.attachHosts();
    pins.pin({ id: 'a', name: 'A' });
    pins.pin({ id: 'b', name: 'B' });
    let done = false;
    void pins.releaseAll().then(() => {
      done = true;
    });
    expect(pins.ids()).toEqual([]);
    expect(pins.releasingList().map((p) => p.id)).toEqual(['a', 'b']);
    pins.released('a');
    await Promise.resolve();
    expect(done).toBe(false);
    // Pinned again while releasing: it is a pin again, no longer awaited.
    pins.pin({ id: 'b', name: 'B' });
    await Promise.resolve();
    expect(done).toBe(true);
    expect(pins.ids()).toEqual(['b']);

    pins.unpin('b');
    expect(pins.releasingList().map((p) => p.id)).toEqual(['b']);
    // The hosts went away: nothing is left to wait for.
    detach();
    expect(pins.releasingList()).toEqual([]);
  });
});
