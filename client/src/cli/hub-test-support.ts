// For tests that sync through a real devservice over real sockets.
import { afterEach, beforeAll } from 'vitest';
import WebSocket from 'ws';
import { startDevService } from '../../../devservice/src/app.ts';
import type { DevService } from '../../../devservice/src/server.ts';
import { keepDataIn, type KeptData } from '../../../devservice/src/keep-data.ts';
import { relayOf, type Relay } from '../../../devservice/src/relay/relay.ts';
import { randomKey, toBase64 } from '../shared/crypto/primitives.ts';
import { generateIdentity, type Identity } from '../shared/crypto/identity.ts';
import type { SocketFactory, SyncSocket } from '../web/sync/engine/socket.ts';
import { indexedDbStore, type DocStore } from '../web/sync/engine/persistence.ts';
import { SyncEngine, type HubInputs } from '../web/sync/engine/sync-engine.ts';
import type { SyncTiming } from '../web/sync/engine/sync-run.ts';
import type { SyncClock } from '../web/sync/engine/clock.ts';
import { relaySocketUrl } from '../shared/protocol/relay-messages.ts';
import { initCrypto } from '../shared/crypto/sodium.ts';
import type { HubHttp } from './headless-files.ts';
import { HeadlessHub, type HeadlessHubOptions } from './headless-hub.ts';

export const wsSocket: SocketFactory = (url) => new WebSocket(url) as unknown as SyncSocket;

export function bearerHttp(api: string, token: string): HubHttp {
  const http: HubHttp = {
    api,
    fetch: (path, init = {}) =>
      fetch(path.startsWith('http') ? path : api + path, {
        ...init, headers: { ...(init.headers as Record<string, string> | undefined), authorization: `Bearer ${token}` },
      }),
    async json<T>(path: string, init?: RequestInit): Promise<T> {
      const res = await http.fetch(path, init);
      const text = await res.text();
      if (!res.ok) throw new Error(`${res.status}: ${text}`);
      return JSON.parse(text) as T;
    },
  };
  return http;
}

export interface TestMember {
  userId: string;
  token: string;
  identity: Identity;
  signKey: string;
}

export interface TestWorkspace {
  svc: DevService;
  relay: Relay;
  workspaceId: string;
  key: Uint8Array;
  members: TestMember[];
  /** Every member's sign key. */
  trusted: Set<string>;
  hub(member: TestMember, extra?: Partial<HeadlessHubOptions>): Promise<HeadlessHub>;
  /**
   * Only for a workspace kept in a data folder: the service dies at once, as
   * a killed process would, and starts again on the same port from the
   * folder. Sessions carry over, as a real service keeps them.
   */
  killAndRestart(): Promise<void>;
  close(): Promise<void>;
}

export async function startWorkspace(memberCount = 2, options: { dataDir?: string } = {}): Promise<TestWorkspace> {
  const svc = await startDevService();
  let kept: KeptData | null = options.dataDir ? keepDataIn(svc, options.dataDir) : null;
  const relay = relayOf(svc);
  const users = Array.from({ length: memberCount }, (_, i) => svc.addUser({ email: `m${i}-${Math.random()}@example.com` }));
  const workspace = svc.addWorkspace(users[0].id, 'Shared');
  for (const u of users) workspace.members.add(u.id);
  const members = users.map((u) => {
    const identity = generateIdentity();
    return { userId: u.id, token: svc.createSession(u.id), identity, signKey: toBase64(identity.sign.publicKey) };
  });
  const key = randomKey();
  const trusted = new Set(members.map((m) => m.signKey));
  kept?.save();
  const w: TestWorkspace = {
    svc, relay, workspaceId: workspace.id, key, members, trusted,
    hub: (member, extra = {}) => HeadlessHub.open({
      http: bearerHttp(w.svc.url, member.token), workspaceId: workspace.id, socketToken: member.token, key,
      author: member.identity, trustedSignKeys: trusted, connect: wsSocket, timeoutMs: 5000, ...extra,
    }),
    async killAndRestart() {
      if (!kept || !options.dataDir) throw new Error('only a workspace kept in a data folder restarts');
      const sessions = [...w.svc.sessions];
      kept.abandon();
      await w.svc.close();
      const next = await startDevService({ port: w.svc.port });
      kept = keepDataIn(next, options.dataDir);
      for (const [token, userId] of sessions) next.sessions.set(token, userId);
      w.svc = next;
      w.relay = relayOf(next);
    },
    close: async () => {
      kept?.abandon();
      await w.svc.close();
    },
  };
  return w;
}

/** A file's text as a fresh headless reader gets it from the relay. */
export async function textOnRelay(w: TestWorkspace, path: string): Promise<string> {
  const reader = await w.hub(w.members[0]);
  try {
    return await reader.files.readFile(path);
  } finally {
    await reader.close();
  }
}

/** Polls real I/O until the condition holds. */
export async function eventually(condition: () => boolean, what: string, ms = 5000): Promise<void> {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
}

/** Short timings so tests through the real relay run quickly. */
export const FAST_SYNC: Partial<SyncTiming> = {
  batchMs: 15, markerDebounceMs: 20, backoffBaseMs: 10, backoffCapMs: 40, heartbeatMs: 1000, pongTimeoutMs: 5000,
};

/** A web client's sync engine for a member, over real sockets and (fake) IndexedDB; needs 'fake-indexeddb/auto'. */
export interface EngineOptions {
  clock?: SyncClock;
  /** Over the fast defaults. */
  timing?: Partial<SyncTiming>;
  /** Signers other than the workspace's members, and how a missing one is looked up. */
  trustedSignKeys?: Set<string>;
  refreshTrustedKeys?: () => Promise<Set<string>>;
  /** Where local copies are kept (IndexedDB by default). */
  store?: DocStore;
  socketFactory?: SocketFactory;
}

export function memberEngine(
  w: TestWorkspace, member: TestMember, dbPrefix: string, log: (text: string) => void, options: EngineOptions = {},
): { engine: SyncEngine; inputs: HubInputs } {
  const engine = new SyncEngine({
    socketFactory: options.socketFactory ?? wsSocket, store: options.store ?? indexedDbStore, clock: options.clock, timing: { ...FAST_SYNC, ...options.timing }, logError: log,
  });
  const inputs: HubInputs = {
    workspaceId: w.workspaceId, dbPrefix, user: { id: member.userId },
    wsUrl: relaySocketUrl(w.svc.url, w.workspaceId, member.token),
    encryption: {
      key: w.key, author: member.identity, trustedSignKeys: options.trustedSignKeys ?? w.trusted, refreshTrustedKeys: options.refreshTrustedKeys,
    },
  };
  return { engine, inputs };
}

/** A relay address nobody answers: a client given it stays offline. */
export const UNREACHABLE_RELAY = 'ws://127.0.0.1:9/sync/x';

/**
 * Web clients through a real relay for a test file: each test's workspace
 * and engines are closed after it, and every engine's errors are gathered in
 * `logs` under the name it was given. Needs 'fake-indexeddb/auto'.
 */
export function useRelayClients(): {
  logs: string[];
  workspace(memberCount: number, options?: { dataDir?: string }): Promise<TestWorkspace>;
  engine(w: TestWorkspace, member: TestMember, dbPrefix: string, name: string, options?: EngineOptions): { engine: SyncEngine; inputs: HubInputs };
} {
  const logs: string[] = [];
  const engines: SyncEngine[] = [];
  let ws: TestWorkspace | null = null;
  beforeAll(() => initCrypto());
  afterEach(async () => {
    for (const e of engines.splice(0)) e.stop();
    await ws?.close();
    ws = null;
  });
  return {
    logs,
    async workspace(memberCount, options) {
      ws = await startWorkspace(memberCount, options);
      return ws;
    },
    engine(w, member, dbPrefix, name, options) {
      const made = memberEngine(w, member, dbPrefix, (t) => logs.push(`${name} ${t}`), options);
      engines.push(made.engine);
      return made;
    },
  };
}
