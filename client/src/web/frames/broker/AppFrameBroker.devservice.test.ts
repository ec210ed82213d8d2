// The broker between a stand-in frame and a real browser hub syncing through
// devservice: what each message kind reaches under the app's scopes, and
// that nothing malformed stops the broker or touches a document.
import 'fake-indexeddb/auto';
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { eventually, memberEngine, startWorkspace, type TestWorkspace } from '../../../cli/hub-test-support.ts';
import { appDataPrefix, appScopesFor, SHARED_READ } from '../../../shared/apps/app-scope.ts';
import { initCrypto } from '../../../shared/crypto/sodium.ts';
import { fileMetaMap, patchFileMeta, readFileId } from '../../../shared/files/workspace-meta.ts';
import {
  FILE_AWARENESS, FILE_EXTERNAL, FILE_SUB, FILE_SYNC, SYNC, SYNC_STEP1, decodeSyncMessage, encodeFileAwareness, encodeFileSub,
  encodeFileSync, encodeMetaSync, syncStep1, syncUpdate,
} from '../../../shared/frame-protocol/frames.ts';
import { MSG_RPC, MSG_RPC_RESULT, MSG_SYNC_CONFIG, MSG_SYNC_FRAME } from '../../../shared/frame-protocol/messages.ts';
import type { SyncEngine, WorkspaceHub } from '../../sync/engine/sync-engine.ts';
import { AppFrameBroker, type AppFrameBrokerOptions } from './AppFrameBroker.ts';
import { TestFrame, framedRuntime, messageTarget } from './broker-test-support.ts';
import { relayOf } from '../../../../../devservice/src/relay/relay.ts';

beforeAll(() => initCrypto());

const APP = 'notes';
const DATA = appDataPrefix(APP);
const OWN = `${DATA}list.md`;
const SHARED = 'Docs/readme.md';
const PLATFORM = '_qv/settings.md';
const OTHER_APP = '_qvApps/other/data/secret.md';
const RECORD = `_qvApps/${APP}/installed.json`;

let ws: TestWorkspace | null = null;
const engines: SyncEngine[] = [];
const disposers: (() => void)[] = [];
afterEach(async () => {
  for (const dispose of disposers.splice(0)) dispose();
  for (const engine of engines.splice(0)) engine.stop();
  await ws?.close();
  ws = null;
});

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function connectedHub(w: TestWorkspace, index: number): Promise<WorkspaceHub> {
  const made = memberEngine(w, w.members[index], `broker-${Math.random().toString(36).slice(2)}`, () => {});
  engines.push(made.engine);
  made.engine.update(made.inputs);
  await eventually(() => made.engine.hub().connected, 'hub connected');
  return made.engine.hub();
}

async function writeText(hub: WorkspaceHub, path: string, text: string): Promise<void> {
  const t = hub.subscribeFile(path);
  t.insert(t.length, text);
  patchFileMeta(hub.doc, path, { sizeBytes: new TextEncoder().encode(t.toString()).length });
}

interface Setup {
  hub: WorkspaceHub;
  other: WorkspaceHub;
  frame: TestFrame;
  deleted: string[];
  blobs: Map<string, Uint8Array>;
  opened: string[];
  start(extra?: Partial<AppFrameBrokerOptions>): void;
}

async function setup(seed: Record<string, string> = {}): Promise<Setup> {
  const w = (ws = await startWorkspace(2));
  const hub = await connectedHub(w, 0);
  const other = await connectedHub(w, 1);
  for (const [path, text] of Object.entries(seed)) await writeText(hub, path, text);
  const target = messageTarget();
  const frame = new TestFrame(target);
  const s: Setup = {
    hub, other, frame, deleted: [], blobs: new Map(), opened: [],
    start(extra = {}) {
      disposers.push(AppFrameBroker({
        getFrameWindow: () => frame, hub, workspaceId: w.workspaceId, dataPrefix: DATA, scopes: appScopesFor(APP),
        grants: [SHARED_READ], messages: target, sizeRefreshMs: 40,
        performDelete: async (path) => {
          s.deleted.push(path);
        },
        readBlob: async (path) => s.blobs.get(path) ?? null,
        writeBlob: async (path, bytes) => {
          s.blobs.set(path, bytes);
        },
        openExternal: (url) => s.opened.push(url),
        ...extra,
      }));
    },
  };
  return s;
}

/** The other member's copy, once the path's file id has reached it (else it would mint its own). */
async function otherText(s: Setup, path: string): Promise<Y.Text> {
  await eventually(() => readFileId(s.other.doc, path) === readFileId(s.hub.doc, path), 'the file id reached the other member');
  return s.other.subscribeFile(path);
}

const text = (hub: WorkspaceHub, path: string) => hub.getFileText(path)?.toString() ?? '';
const answered = (frame: TestFrame, path: string) => frame.framesFor(path).some((f) => f.type === FILE_SYNC);

describe('scopes on every message kind', () => {
  const seed = { [OWN]: 'mine', [SHARED]: 'shared', [PLATFORM]: 'platform', [OTHER_APP]: 'theirs', [RECORD]: '{}' };
  const readTable: [string, string, boolean][] = [
    ['its own data', OWN, true],
    ['a shared file', SHARED, true],
    ['a platform file', PLATFORM, false],
    ["another app's data", OTHER_APP, false],
    ['its own install record', RECORD, false],
    ['a climb out of its data folder', `${DATA}../../other/data/secret.md`, false],
    ['a leading slash', `/${SHARED}`, false],
    ['a dot segment', `${DATA}./list.md`, false],
    ['an image in its data folder', `${DATA}photo.png`, false],
    ['its own code', `_qvApps/${APP}/code/1.0.0/index.html`, false],
  ];

  it.each(readTable)('a subscription of %s is answered: %s → %s', async (_what, path, allowed) => {
    const s = await setup(seed);
    s.start();
    s.frame.subscribe(path);
    await sleep(120);
    expect(answered(s.frame, path)).toBe(allowed);
    if (allowed) await eventually(() => s.frame.text(path) === seed[path], 'the frame has the text');
  });

  const writeTable: [string, string, boolean][] = [
    ['its own data', OWN, true],
    ['a new file in its own data', `${DATA}new.md`, true],
    ['a shared file', SHARED, false],
    ['a platform file', PLATFORM, false],
    ["another app's data", OTHER_APP, false],
    ['its own install record', RECORD, false],
    ['a climb out of its data folder', `${DATA}../../other/data/secret.md`, false],
  ];

  it.each(writeTable)('a write to %s is applied: %s → %s', async (_what, path, allowed) => {
    const s = await setup(seed);
    s.start();
    const before = text(s.hub, path);
    const local = new Y.Doc();
    local.getText('content').insert(0, 'FRAME ');
    s.frame.sendFrame(encodeFileSync(path, syncUpdate(Y.encodeStateAsUpdate(local))));
    await sleep(100);
    if (allowed) {
      expect(text(s.hub, path)).toContain('FRAME ');
      // The write travels on through the relay to another member.
      const seen = await otherText(s, path);
      await eventually(() => seen.toString().includes('FRAME '), 'the other member has the write');
    } else {
      expect(s.hub.getFileText(path)?.toString() ?? before).toBe(before);
      expect(fileMetaMap(s.hub.doc).has(path)).toBe(path in seed);
    }
  });

  it('presence: applied for its own files and shared files, refused elsewhere and for other people', async () => {
    const s = await setup(seed);
    s.start();
    const frameDoc = new Y.Doc();
    const frameAwareness = new awarenessProtocol.Awareness(frameDoc);
    frameAwareness.setLocalState({ cursor: 1 });
    const update = awarenessProtocol.encodeAwarenessUpdate(frameAwareness, [frameDoc.clientID]);
    for (const path of [OWN, SHARED, PLATFORM, OTHER_APP]) s.frame.sendFrame(encodeFileAwareness(path, update));
    await sleep(20);
    const statesOf = (path: string) => s.hub.subscribeFileAwareness(path).getStates();
    expect(statesOf(OWN).get(frameDoc.clientID)).toEqual({ cursor: 1 });
    expect(statesOf(SHARED).get(frameDoc.clientID)).toEqual({ cursor: 1 });
    expect(statesOf(PLATFORM).has(frameDoc.clientID)).toBe(false);
    expect(statesOf(OTHER_APP).has(frameDoc.clientID)).toBe(false);

    // Another person's cursor in the same file cannot be overwritten.
    const hubAwareness = s.hub.subscribeFileAwareness(OWN);
    const forged = new awarenessProtocol.Awareness(new Y.Doc());
    (forged as { clientID: number }).clientID = hubAwareness.clientID;
    hubAwareness.setLocalState({ me: true });
    for (let i = 0; i < 5; i++) forged.setLocalState({ forged: i });
    s.frame.sendFrame(encodeFileAwareness(OWN, awarenessProtocol.encodeAwarenessUpdate(forged, [hubAwareness.clientID])));
    await sleep(20);
    expect(hubAwareness.getLocalState()).toEqual({ me: true });

    // Unsubscribing takes the frame's own cursor away.
    s.frame.unsubscribe(OWN);
    await sleep(20);
    expect(statesOf(OWN).has(frameDoc.clientID)).toBe(false);
  });

  const rpcTable: [string, Record<string, unknown>, Record<string, unknown>][] = [
    ['deleteFile of its own file', { method: 'deleteFile', path: OWN }, { ok: true }],
    ['deleteFile of a shared file', { method: 'deleteFile', path: SHARED }, { ok: false, error: 'out of scope' }],
    ['deleteFile of its install record', { method: 'deleteFile', path: RECORD }, { ok: false, error: 'out of scope' }],
    ['deleteFile of an image in its data', { method: 'deleteFile', path: `${DATA}a.png` }, { ok: false, error: 'out of scope' }],
    ['deleteFile of a platform file', { method: 'deleteFile', path: PLATFORM }, { ok: false, error: 'out of scope' }],
    ['readBlob of an image in its data', { method: 'readBlob', path: `${DATA}a.png` }, { ok: true }],
    ['readBlob of a missing image', { method: 'readBlob', path: `${DATA}b.png` }, { ok: false, error: 'not found' }],
    ["readBlob of another app's image", { method: 'readBlob', path: '_qvApps/other/data/a.png' }, { ok: false, error: 'out of scope' }],
    ['writeBlob into its data', { method: 'writeBlob', path: `${DATA}c.png`, data: new Uint8Array([5]).buffer }, { ok: true }],
    ['writeBlob over a shared image', { method: 'writeBlob', path: 'Docs/a.png', data: new Uint8Array([5]).buffer }, { ok: false, error: 'out of scope' }],
    ['writeBlob without data', { method: 'writeBlob', path: `${DATA}c.png` }, { ok: false, error: 'unknown rpc' }],
    ['an unknown method', { method: 'rename', path: OWN }, { ok: false, error: 'unknown rpc' }],
    ['a path that is no string', { method: 'readBlob', path: 7 }, { ok: false, error: 'unknown rpc' }],
  ];

  it.each(rpcTable)('remote call: %s', async (_what, call, outcome) => {
    const s = await setup();
    s.blobs.set(`${DATA}a.png`, new Uint8Array([1, 2, 3]));
    s.blobs.set('_qvApps/other/data/a.png', new Uint8Array([9]));
    s.start();
    s.frame.send({ type: MSG_RPC, id: 41, ...call });
    await eventually(() => s.frame.messagesOf(MSG_RPC_RESULT).length === 1, 'one answer');
    const [result] = s.frame.messagesOf(MSG_RPC_RESULT);
    expect(result).toMatchObject({ id: 41, ...outcome });
    if (call.method === 'readBlob' && outcome.ok) expect([...new Uint8Array(result.result as ArrayBuffer)]).toEqual([1, 2, 3]);
    expect(s.deleted).toEqual(outcome.ok && call.method === 'deleteFile' ? [call.path] : []);
  });

  it('remote calls: no answer without a numeric id; "blobs unavailable" without blob access; failures carry their text', async () => {
    const s = await setup();
    s.start({ readBlob: undefined, writeBlob: undefined, performDelete: async () => Promise.reject(new Error('disk full')) });
    s.frame.send({ type: MSG_RPC, id: '1', method: 'deleteFile', path: OWN });
    s.frame.send({ type: MSG_RPC, id: 2, method: 'readBlob', path: `${DATA}a.png` });
    s.frame.send({ type: MSG_RPC, id: 3, method: 'deleteFile', path: OWN });
    await eventually(() => s.frame.messagesOf(MSG_RPC_RESULT).length === 2, 'two answers');
    expect(s.frame.messagesOf(MSG_RPC_RESULT)).toEqual([
      { type: MSG_RPC_RESULT, id: 2, ok: false, error: 'blobs unavailable' },
      { type: MSG_RPC_RESULT, id: 3, ok: false, error: 'disk full' },
    ]);
  });
});

describe('what a frame learns and what its reads leave behind', () => {
  it('mirrors only the entries its scopes can read, without file ids or hashes', async () => {
    const s = await setup({ [OWN]: 'mine', [SHARED]: 'shared', [PLATFORM]: 'p', [OTHER_APP]: 't', [RECORD]: '{}' });
    patchFileMeta(s.hub.doc, 'Docs/pic.png', { kind: 'blob', sizeBytes: 3, blobHash: 'ab', plainHash: 'cd' });
    s.start();
    s.frame.ready();
    s.frame.ready();
    s.frame.ready();
    await sleep(10);
    expect(s.frame.messagesOf(MSG_SYNC_CONFIG)).toHaveLength(3);
    const metaSteps = s.frame.frames().filter((f) => f.type === SYNC && 'sync' in f && decodeSyncMessage(f.sync).kind === SYNC_STEP1);
    expect(metaSteps).toHaveLength(1);
    expect(s.frame.metaPaths()).toEqual(['Docs/pic.png', SHARED, OWN].sort());
    const pic = (s.frame.meta.getMap('fileMeta').get('Docs/pic.png') as Y.Map<unknown>).toJSON();
    expect(pic).toEqual({ kind: 'blob', sizeBytes: 3, version: 1 });
    expect(JSON.stringify(s.frame.meta.toJSON())).not.toContain(readFileId(s.hub.doc, OWN)!);

    // Later changes follow the same rule, deletions included.
    await writeText(s.hub, '_qv/later.md', 'x');
    await writeText(s.hub, 'Docs/later.md', 'y');
    fileMetaMap(s.hub.doc).delete(SHARED);
    await sleep(10);
    expect(s.frame.metaPaths()).toEqual(['Docs/later.md', 'Docs/pic.png', OWN].sort());
  });

  it('a page loaded anew gets the whole list again and its changes after it; repeated asks of one load share one mirror', async () => {
    const s = await setup({ [OWN]: 'mine', [SHARED]: 'shared' });
    s.start();
    const metaStep1s = () => s.frame.frames().filter((f) => f.type === SYNC && 'sync' in f && decodeSyncMessage(f.sync).kind === SYNC_STEP1);
    s.frame.ready(1);
    s.frame.ready(1);
    await sleep(10);
    expect(metaStep1s()).toHaveLength(1);
    s.frame.reload(2);
    s.frame.ready(2);
    await sleep(10);
    expect(s.frame.messagesOf(MSG_SYNC_CONFIG)).toHaveLength(2);
    expect(metaStep1s()).toHaveLength(1);
    expect(s.frame.metaPaths()).toEqual([SHARED, OWN].sort());
    // The changes after it, each once: the first load's mirror is gone.
    await writeText(s.hub, 'Docs/later.md', 'y');
    await sleep(10);
    expect(s.frame.metaPaths()).toEqual(['Docs/later.md', SHARED, OWN].sort());
    const updates = s.frame.frames().filter((f) => f.type === SYNC && 'sync' in f && decodeSyncMessage(f.sync).kind !== SYNC_STEP1);
    expect(updates.length).toBeLessThanOrEqual(3);
  });

  it('a read-only subscription of a missing file creates nothing, reads "" once the list caught up, and gets the file once it appears', async () => {
    const s = await setup();
    s.start();
    s.frame.subscribe('Docs/later.md');
    s.frame.sendFrame(encodeFileAwareness('Docs/later.md', awarenessProtocol.encodeAwarenessUpdate(new awarenessProtocol.Awareness(new Y.Doc()), [])));
    await eventually(() => answered(s.frame, 'Docs/later.md'), 'the answer for the missing file');
    expect(s.frame.text('Docs/later.md')).toBe('');
    await sleep(100);
    expect(fileMetaMap(s.hub.doc).has('Docs/later.md')).toBe(false);
    expect(s.hub.getFilePaths()).not.toContain('Docs/later.md');

    await writeText(s.other, 'Docs/later.md', 'arrived');
    await eventually(() => s.frame.text('Docs/later.md') === 'arrived', 'the late file reaches the frame');
  });

  it("a read never writes a recorded size; the frame's own writes record one after the hub caught up, once per burst", async () => {
    const s = await setup({ [SHARED]: 'shared text', [OWN]: 'abc' });
    // A wrong size the frame must not correct by reading.
    patchFileMeta(s.hub.doc, SHARED, { sizeBytes: 999 });
    s.start();
    s.frame.subscribe(SHARED);
    s.frame.subscribe(OWN);
    await eventually(() => s.frame.text(OWN) === 'abc', 'own file loaded');
    const size = (path: string) => (fileMetaMap(s.hub.doc).get(path) as Y.Map<unknown>).get('sizeBytes');
    const sizeWrites: number[] = [];
    fileMetaMap(s.hub.doc).observeDeep((events) => {
      for (const e of events) if (e.path[0] === OWN && (e as Y.YMapEvent<unknown>).keysChanged?.has('sizeBytes')) sizeWrites.push(size(OWN) as number);
    });
    const own = s.frame.docs.get(OWN)!.getText('content');
    for (let i = 0; i < 5; i++) own.insert(own.length, 'd');
    await sleep(150);
    expect(size(SHARED)).toBe(999);
    expect(sizeWrites).toEqual([8]);
  });

  it('forwards edits made elsewhere, and a change from disk as an update followed by FILE_EXTERNAL', async () => {
    const s = await setup({ [OWN]: 'abc' });
    s.start();
    s.frame.subscribe(OWN);
    await eventually(() => s.frame.text(OWN) === 'abc', 'loaded');
    const other = await otherText(s, OWN);
    await eventually(() => other.toString() === 'abc', 'other loaded');
    other.insert(0, '>');
    await eventually(() => s.frame.text(OWN) === '>abc', 'edit from another member');
    const hubText = s.hub.subscribeFile(OWN);
    hubText.doc!.transact(() => hubText.insert(hubText.length, '!'), 'disk');
    const kinds = s.frame.framesFor(OWN).map((f) => f.type);
    expect(kinds.slice(-2)).toEqual([FILE_SYNC, FILE_EXTERNAL]);
    expect(s.frame.text(OWN)).toBe('>abc!');
  });
});

describe('malformed and foreign messages', () => {
  const garbage: [string, unknown][] = [
    ['no object', 'qv-sync-frame'],
    ['no data', { type: MSG_SYNC_FRAME }],
    ['data that is no bytes', { type: MSG_SYNC_FRAME, data: 'abc' }],
    ['an empty frame', { type: MSG_SYNC_FRAME, data: new Uint8Array([]) }],
    ['a truncated path', { type: MSG_SYNC_FRAME, data: new Uint8Array([FILE_SYNC, 40, 97]) }],
    ['a path of bad UTF-8', { type: MSG_SYNC_FRAME, data: new Uint8Array([FILE_SUB, 2, 0xc3, 0x28, 0]) }],
    ['an endless number', { type: MSG_SYNC_FRAME, data: new Uint8Array(Array(12).fill(0xff)) }],
    ['a sync message of unknown kind', { type: MSG_SYNC_FRAME, data: encodeFileSync(OWN, new Uint8Array([7, 1, 0])) }],
    ['a sync message with trailing bytes', { type: MSG_SYNC_FRAME, data: encodeFileSync(OWN, new Uint8Array([2, 1, 0, 9])) }],
    ['an update of random bytes', { type: MSG_SYNC_FRAME, data: encodeFileSync(OWN, syncUpdate(new Uint8Array([1, 1, 200, 3, 9, 9, 9, 4, 4]))) }],
    ['an update whose delete set is cut off', { type: MSG_SYNC_FRAME, data: encodeFileSync(OWN, syncUpdate(cutDeleteSet('FRAME'))) }],
    ['a state vector of random bytes', { type: MSG_SYNC_FRAME, data: encodeFileSub(OWN, new Uint8Array([5, 255])) }],
    ['an unreadable presence update', { type: MSG_SYNC_FRAME, data: encodeFileAwareness(OWN, new Uint8Array([1, 5, 1, 3, 123])) }],
    ['a meta write', { type: MSG_SYNC_FRAME, data: encodeMetaSync(syncUpdate(Y.encodeStateAsUpdate(metaWith('_qv/evil.md')))) }],
    ['a step 1 of random bytes', { type: MSG_SYNC_FRAME, data: encodeFileSync(OWN, syncStep1(new Uint8Array([3, 255, 255]))) }],
  ];

  it.each(garbage)('%s is dropped; documents stay whole and the broker goes on', async (_what, message) => {
    const s = await setup({ [OWN]: 'abc' });
    s.start();
    const metaBefore = Y.encodeStateVector(s.hub.doc);
    s.frame.send(message);
    await sleep(30);
    expect(text(s.hub, OWN)).toBe('abc');
    expect(Y.encodeStateVector(s.hub.doc)).toEqual(metaBefore);
    expect(s.frame.framesFor(OWN).filter((f) => f.type !== FILE_AWARENESS)).toEqual([]);
    s.frame.subscribe(OWN);
    await eventually(() => s.frame.text(OWN) === 'abc', 'the broker still answers');
  });

  it('a bad update among good ones arriving together: the good ones land, the bad one does not', async () => {
    const s = await setup({ [OWN]: 'abc' });
    s.start();
    s.frame.subscribe(OWN);
    await eventually(() => s.frame.text(OWN) === 'abc', 'loaded');
    const own = s.frame.docs.get(OWN)!.getText('content');
    own.insert(3, '1');
    s.frame.sendFrame(encodeFileSync(OWN, syncUpdate(cutDeleteSet('CUT'))));
    own.insert(4, '2');
    await eventually(() => text(s.hub, OWN) === 'abc12', 'the good updates');
    await sleep(30);
    expect(text(s.hub, OWN)).toBe('abc12');
  });

  it('ignores messages from any other window, and from another origin when one is expected; replies go to that origin', async () => {
    const s = await setup({ [OWN]: 'abc' });
    s.start({ expectedOrigin: 'qvapp://test' });
    const local = new Y.Doc();
    local.getText('content').insert(0, 'X');
    const write = encodeFileSync(OWN, syncUpdate(Y.encodeStateAsUpdate(local)));
    s.frame.sendFrame(write, { source: {} });
    s.frame.sendFrame(write, { origin: 'qvapp://other' });
    s.frame.sendFrame(write, { origin: 'null' });
    s.frame.send({ type: MSG_RPC, id: 1, method: 'deleteFile', path: OWN }, { source: null });
    await sleep(30);
    expect(text(s.hub, OWN)).toBe('abc');
    expect(s.frame.posted).toEqual([]);
    s.frame.ready();
    s.frame.subscribe(OWN);
    await eventually(() => s.frame.text(OWN) === 'abc', 'answered');
    expect(new Set(s.frame.posted.map((p) => p.targetOrigin))).toEqual(new Set(['qvapp://test']));
  });
});

describe('links to the outside', () => {
  const cases: [string, unknown, boolean | undefined, string[]][] = [
    ['a link without a click or a yes', 'https://example.com/a', false, []],
    ['a link without any gate', 'https://example.com/a', undefined, []],
    ['a link after a click in the frame', ' https://example.com/a b ', true, ['https://example.com/a%20b']],
    ['a mail link after a click', 'mailto:a@example.com', true, ['mailto:a@example.com']],
    ['a script link even after a click', 'javascript:alert(1)', true, []],
    ['a link with a control character', 'https://example.com/\u0007', true, []],
    ['a file link', 'file:///etc/passwd', true, []],
  ];

  it.each(cases)('%s', async (_what, url, allowed, opened) => {
    const s = await setup();
    const asked: string[] = [];
    s.start({
      allowExternal: allowed === undefined ? undefined : (u) => {
        asked.push(u);
        return allowed;
      },
    });
    s.frame.send({ type: 'qv-open-external', url });
    await sleep(10);
    expect(s.opened).toEqual(opened);
  });
});

describe('reads of the real runtime in a frame', () => {
  /** The broker over the first member's hub, with the runtime's sync client in its frame. */
  async function runtimeSetup(seed: Record<string, string> = {}) {
    const s = await setup(seed);
    const target = messageTarget();
    const { frame, client } = framedRuntime(target);
    disposers.push(AppFrameBroker({
      getFrameWindow: () => frame, hub: s.hub, workspaceId: ws!.workspaceId, dataPrefix: DATA, scopes: appScopesFor(APP),
      grants: [SHARED_READ], messages: target, performDelete: async () => {}, openExternal: () => {},
    }));
    await client.connect();
    return { ...s, client };
  }

  /** The first member's connections hold back the file's deliveries until the returned release. */
  function holdFor(s: Setup, path: string): () => void {
    const wire = readFileId(s.other.doc, path)!;
    const connections = relayOf(ws!.svc).connections(ws!.workspaceId).filter((c) => c.memberId === ws!.members[0].userId);
    for (const conn of connections) conn.faults = { ...conn.faults, holdWires: new Set([wire]) };
    return () => {
      for (const conn of connections) conn.outbox.releaseWires([wire]);
    };
  }

  it('a data file this device has not caught up on is read once it has: the write after it replaces it, nothing is glued', async () => {
    const s = await runtimeSetup();
    const store = `${DATA}store.json`;
    await writeText(s.other, store, '{"items":["milk","eggs"]}');
    await eventually(() => readFileId(s.hub.doc, store) === readFileId(s.other.doc, store), 'the file listed on this device');
    const release = holdFor(s, store);
    let read: string | null = null;
    const reading = s.client.readFile(store).then((text) => (read = text));
    await sleep(300);
    expect(read).toBeNull();
    release();
    await reading;
    expect(read).toBe('{"items":["milk","eggs"]}');
    const items = JSON.parse(read!).items as string[];
    await s.client.writeFile(store, JSON.stringify({ items: [...items, 'bread'] }));
    const want = '{"items":["milk","eggs","bread"]}';
    const theirs = s.other.subscribeFile(store);
    await eventually(() => theirs.toString() === want && text(s.hub, store) === want, 'one text on both devices');
    await sleep(100);
    expect([theirs.toString(), text(s.hub, store)]).toEqual([want, want]);
  });

  it('a data file that does not exist reads "" without waiting', async () => {
    const s = await runtimeSetup();
    expect(await s.client.readFile(`${DATA}new.json`)).toBe('');
  });

  it('a Shared File that does not exist reads "", and its content still arrives when it appears', async () => {
    const s = await runtimeSetup();
    const later = 'Docs/later.md';
    expect(await s.client.readFile(later)).toBe('');
    const seen = s.client.subscribeFile(later);
    await writeText(s.other, later, 'arrived later');
    await eventually(() => seen.toString() === 'arrived later', 'the content in the frame');
    expect(await s.client.readFile(later)).toBe('arrived later');
  });
});

/** A whole struct section followed by a delete set that ends too early. */
function cutDeleteSet(inserted: string): Uint8Array {
  const doc = new Y.Doc();
  doc.getText('content').insert(0, inserted);
  const update = Y.encodeStateAsUpdate(doc);
  return new Uint8Array([...update.subarray(0, update.length - 1), 3, 1]);
}

function metaWith(path: string): Y.Doc {
  const doc = new Y.Doc();
  patchFileMeta(doc, path, { sizeBytes: 1 });
  return doc;
}
