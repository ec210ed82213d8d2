import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { initCrypto } from '../shared/crypto/sodium.ts';
import { patchFileMeta, readFileId } from '../shared/files/workspace-meta.ts';
import { e2eeUpdateCipher } from '../shared/crypto/frames.ts';
import { E2EE_KIND_UPDATE_SIGNED, metaWireId } from '../shared/protocol/relay-messages.ts';
import type { RelayFaults } from '../../../devservice/src/relay/faults.ts';
import { MemoryRelay, ManualClock } from '../web/sync/engine/engine-test-support.ts';
import type { SyncSocket } from '../web/sync/engine/socket.ts';
import {
  CONNECT_TIMED_OUT, FILE_LIST_TIMED_OUT, FILE_TIMED_OUT, HeadlessHub, NO_WEBSOCKET, SOCKET_NOT_OPEN, socketClosedText,
} from './headless-hub.ts';
import { bearerHttp, eventually, startWorkspace, type TestWorkspace } from './hub-test-support.ts';

beforeAll(() => initCrypto());

let ws: TestWorkspace | null = null;
afterEach(async () => {
  await ws?.close();
  ws = null;
});

async function workspace(): Promise<TestWorkspace> {
  ws = await startWorkspace(2);
  return ws;
}

const connectionOf = (w: TestWorkspace) => w.relay.connections(w.workspaceId).at(-1)!;

describe('reading and writing through the relay', () => {
  it('writes, lists, reads back from another seat, renames and deletes text files', async () => {
    const w = await workspace();
    const a = await w.hub(w.members[0]);
    await a.files.writeFile('notes/b.md', 'bee');
    await a.files.writeFile('notes/a.md', 'hello\nworld');
    await a.files.writeFile('notes/a.md', 'hello, brave\nworld');
    await a.files.writeFile('Z.md', 'capital');
    const b = await w.hub(w.members[1]);
    expect(b.listPaths()).toEqual(['Z.md', 'notes/a.md', 'notes/b.md']);
    expect(b.listFiles().find((f) => f.path === 'notes/a.md')).toEqual({ path: 'notes/a.md', sizeBytes: 18 });
    expect(await b.files.readFile('notes/a.md')).toBe('hello, brave\nworld');
    expect(await b.files.readFile('missing.md')).toBe('');
    await b.files.renameFile('notes/b.md', 'notes/c.md');
    await expect(b.files.renameFile('nope.md', 'x.md')).rejects.toThrow('no such file: nope.md');
    // Renaming a file to itself leaves it, and its service copy, where it is.
    const zId = readFileId(b.meta, 'Z.md')!;
    await b.files.renameFile('Z.md', 'Z.md');
    expect(await b.files.readFile('Z.md')).toBe('capital');
    expect(w.relay.store.head(w.workspaceId, zId)).toBeGreaterThan(0);
    const oldId = readFileId(a.meta, 'notes/a.md')!;
    await b.files.deleteFile('notes/a.md');
    expect(w.relay.store.head(w.workspaceId, oldId)).toBe(0);
    const c = await w.hub(w.members[0]);
    expect(c.listPaths()).toEqual(['Z.md', 'notes/c.md']);
    expect(await c.files.readFile('notes/c.md')).toBe('bee');
    expect(c.frameFailures).toEqual([]);
    await Promise.all([a.close(), b.close(), c.close()]);
  });

  it('stores binary files as encrypted blobs, renames them in place and refuses what is over 100 MB', async () => {
    const w = await workspace();
    const a = await w.hub(w.members[0]);
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);
    await a.files.writeBlob('img/logo.png', png);
    await a.files.renameFile('img/logo.png', 'img/mark.png');
    const b = await w.hub(w.members[1]);
    expect(b.listFiles()).toEqual([{ path: 'img/mark.png', sizeBytes: 7, kind: 'blob' }]);
    expect(await b.files.readBlob('img/mark.png')).toEqual(png);
    expect(await b.files.readBlob('none.png')).toBeNull();
    await expect(b.files.writeBlob('big.bin', new Uint8Array(104_857_601))).rejects.toThrow('big.bin is over the 100MB limit');
    await Promise.all([a.close(), b.close()]);
  });

  it('refuses text of 16,773,120 bytes before sending anything and accepts one byte less', async () => {
    const w = await workspace();
    const a = await w.hub(w.members[0]);
    await expect(a.files.writeFile('big.txt', 'x'.repeat(16_773_120))).rejects.toThrow(
      'big.txt is too large to sync as one file (16380 KB); split it into smaller files',
    );
    expect(a.listPaths()).toEqual([]);
    await a.files.writeFile('big.txt', 'x'.repeat(16_773_119));
    expect(a.listFiles()).toEqual([{ path: 'big.txt', sizeBytes: 16_773_119 }]);
    await a.close();
  }, 60_000);
});

describe('refusals and lost sockets', () => {
  it('resends a transfer-lost write once: NACK 3 then ACK resolves, a second NACK 3 rejects', async () => {
    const w = await workspace();
    const a = await w.hub(w.members[0]);
    await a.files.writeFile('n.md', 'one');
    let refusals = 0;
    connectionOf(w).faults = {
      get nackNextSubmit() { return refusals > 0 ? 3 : undefined; },
      set nackNextSubmit(_v) { refusals--; },
    } as RelayFaults;
    refusals = 1;
    await a.files.writeFile('n.md', 'one two');
    // A delete and an insert in flight, each refused once: each is resent once.
    refusals = 2;
    await a.files.writeFile('n.md', 'three');
    // One submission refused twice: rejected.
    const doc = await a.openWire(readFileId(a.meta, 'n.md')!);
    refusals = 2;
    doc.getText('content').insert(5, '!');
    await expect(a.flush()).rejects.toThrow('the server rejected a write to n.md (nack 3)');
    const b = await w.hub(w.members[1]);
    expect(await b.files.readFile('n.md')).toBe('three');
    await b.close();
    await expect(a.close()).resolves.toBeUndefined();
  });

  it('fails a write waiting for its ACK when sync is disabled', async () => {
    const w = await workspace();
    const a = await w.hub(w.members[0]);
    await a.files.writeFile('n.md', 'one');
    connectionOf(w).faults = { delayTypes: { 14: 1000 } };
    const write = a.files.writeFile('n.md', 'two');
    const fileId = readFileId(a.meta, 'n.md')!;
    await eventually(() => w.relay.store.head(w.workspaceId, fileId) >= 2, 'the stored frame');
    w.relay.disableSync(w.workspaceId);
    await expect(write).rejects.toThrow('sync was disabled for this workspace');
    await expect(a.files.writeFile('n.md', 'three')).rejects.toThrow(SOCKET_NOT_OPEN);
  });

  it('rejects a catch-up in progress with the close error when the socket is lost', async () => {
    const w = await workspace();
    const a = await w.hub(w.members[0]);
    await a.files.writeFile('n.md', 'text');
    const b = await w.hub(w.members[1]);
    connectionOf(w).faults = { withholdSynced: true };
    const read = b.files.readFile('n.md');
    await new Promise((resolve) => setTimeout(resolve, 20));
    connectionOf(w).close(1011, 'going away');
    await expect(read).rejects.toThrow('sync socket closed (1011: going away)');
    await a.close();
  });

  it('skips frames signed by an unknown key, after one refresh of the signers, and names them', async () => {
    const w = await workspace();
    const [member, other] = w.members;
    const a = await w.hub(member);
    await a.files.writeFile('n.md', 'by a member');
    // Someone holding the key whose sign key is no participant's.
    const { generateIdentity } = await import('../shared/crypto/identity.ts');
    const stranger = await w.hub(other, { author: generateIdentity() });
    await stranger.files.writeFile('n.md', 'by a member, then a stranger');
    await stranger.close();
    await a.files.writeFile('m.md', 'untouched');
    let refreshes = 0;
    const reader = await w.hub(other, {
      trustedSignKeys: new Set([member.signKey]),
      refreshTrustedKeys: async () => {
        refreshes++;
        return new Set([member.signKey]);
      },
    });
    const fileId = readFileId(reader.meta, 'n.md')!;
    expect(await reader.files.readChecked('n.md')).toEqual({ content: 'by a member', skipped: [`verify-failed for ${fileId} (seq 2)`] });
    expect(await reader.files.readFile('n.md')).toBe('by a member');
    expect(await reader.files.readChecked('m.md')).toEqual({ content: 'untouched', skipped: [] });
    // One refresh for the stranger's meta frame, one for its file frame.
    expect(refreshes).toBe(2);
    await Promise.all([a.close(), reader.close()]);
  });

  it('still fails a read of frames that do not decrypt, and of a file list that does not', async () => {
    const w = await workspace();
    const [member, other] = w.members;
    const a = await w.hub(member);
    await a.files.writeFile('n.md', 'sealed under the workspace key');
    const fileId = readFileId(a.meta, 'n.md')!;
    // A device with a stale key writes into the same file, and cannot read the list.
    const { randomKey } = await import('../shared/crypto/primitives.ts');
    const stale = await w.hub(other, { key: randomKey() });
    expect(stale.listPaths()).toEqual([]);
    await expect(stale.files.readFile('n.md')).rejects.toThrow(
      `could not decrypt or verify this file's content (decrypt-failed for ${stale.metaWireId} (seq 1)); the seat may hold a stale key or the frames were not signed by a workspace participant`,
    );
    const doc = new Y.Doc();
    doc.getText('content').insert(0, 'under a stale key');
    await stale.submit(fileId, Y.encodeStateAsUpdate(doc), 'update');
    await stale.close();
    const reader = await w.hub(member);
    await expect(reader.files.readFile('n.md')).rejects.toThrow(
      `could not decrypt or verify this file's content (decrypt-failed for ${fileId} (seq 2)); the seat may hold a stale key or the frames were not signed by a workspace participant`,
    );
    await Promise.all([a.close(), reader.close()]);
  });

  it('trusts nobody when it was given no signers', async () => {
    const w = await workspace();
    const a = await w.hub(w.members[0]);
    await a.files.writeFile('n.md', 'text');
    const blind = await w.hub(w.members[1], { trustedSignKeys: undefined as unknown as Set<string> });
    expect(blind.listPaths()).toEqual([]);
    // The entry and its size: two meta frames, neither applied.
    expect(blind.frameFailures).toEqual([1, 2].map((seq) => `verify-failed for ${blind.metaWireId} (seq ${seq})`));
    await Promise.all([a.close(), blind.close()]);
  });
});

describe('against an in-memory relay', () => {
  function memoryHub(relay: MemoryRelay, clock: ManualClock, extra: Record<string, unknown> = {}) {
    return HeadlessHub.open({
      http: bearerHttp('http://service.test', 't'), workspaceId: 'w', socketToken: 't', key: new Uint8Array(32),
      author: { box: { publicKey: new Uint8Array(32), privateKey: new Uint8Array(32) }, sign: { publicKey: new Uint8Array(32), privateKey: new Uint8Array(64) } },
      trustedSignKeys: new Set(), connect: relay.factory, clock, ...extra,
    });
  }
  const settle = () => new Promise((resolve) => setImmediate(resolve));

  it.each([
    ['a socket that never opens', { autoOpen: false }, CONNECT_TIMED_OUT],
    ['a relay that never answers SUB for the meta wire', { manual: true }, FILE_LIST_TIMED_OUT],
  ])('gives up on %s after 20 s', async (_, setup, text) => {
    const relay = Object.assign(new MemoryRelay(), setup);
    const clock = new ManualClock();
    let outcome: unknown = 'pending';
    memoryHub(relay, clock).then(() => (outcome = 'opened'), (e: Error) => (outcome = e.message));
    await settle();
    clock.advance(19_999);
    await settle();
    expect(outcome).toBe('pending');
    clock.advance(1);
    await settle();
    expect(outcome).toBe(text);
  });

  it('times out a file catch-up, answers ping with pong and refuses writes before a catch-up', async () => {
    const relay = new MemoryRelay();
    const clock = new ManualClock();
    const hub = await memoryHub(relay, clock);
    relay.last.receive('ping');
    expect(relay.last.sent).toContain('pong');
    relay.manual = true;
    const open = hub.openWire('file-1');
    clock.advance(20_000);
    await expect(open).rejects.toThrow(FILE_TIMED_OUT);
  });

  it('closes once, after waiting for a pending submission, and reports its refusal', async () => {
    const relay = new MemoryRelay();
    const clock = new ManualClock();
    const hub = await memoryHub(relay, clock);
    relay.manual = true;
    const doc = new Y.Doc();
    doc.getText('content').insert(0, 'x');
    void hub.submit(hub.metaWireId, Y.encodeStateAsUpdate(doc), 'update').catch(() => {});
    const first = hub.close();
    const second = hub.close();
    expect(second).toBe(first);
    await settle();
    expect(relay.last.closedByClient).toBe(false);
    const { encodeE2eeNack } = await import('../shared/protocol/relay-messages.ts');
    relay.last.receive(encodeE2eeNack(hub.metaWireId, 0));
    await expect(first).rejects.toThrow(`the server rejected a write to ${hub.metaWireId} (nack 0)`);
    expect(relay.last.closedByClient).toBe(true);
    expect(relay.sockets).toHaveLength(1);
  });

  it('says so when the run time has no WebSocket', async () => {
    const saved = (globalThis as { WebSocket?: unknown }).WebSocket;
    delete (globalThis as { WebSocket?: unknown }).WebSocket;
    try {
      await expect(memoryHub(new MemoryRelay(), new ManualClock(), { connect: undefined })).rejects.toThrow(NO_WEBSOCKET);
    } finally {
      if (saved) (globalThis as { WebSocket?: unknown }).WebSocket = saved;
    }
  });

  it.each([
    [4405, 'sync disabled', 'sync was disabled for this workspace'],
    [1006, '', 'sync socket closed (1006)'],
    [1011, 'boom', 'sync socket closed (1011: boom)'],
  ])('words a close with %i', (code, reason, text) => {
    expect(socketClosedText(code, reason)).toBe(text);
  });

  it('fails the connect with the close error when the relay refuses at once', async () => {
    const relay = new MemoryRelay();
    relay.autoOpen = false;
    const clock = new ManualClock();
    const opening = memoryHub(relay, clock);
    await settle();
    (relay.last as unknown as SyncSocket).onclose?.({ code: 4405, reason: '' });
    await expect(opening).rejects.toThrow('sync was disabled for this workspace');
  });
});

describe('many files at once', () => {
  /** Files of `frames` update frames each, stored straight into the relay. */
  function seed(w: TestWorkspace, files: number, frames: number): string[] {
    const author = w.members[0].identity;
    const meta = new Y.Doc();
    const paths: string[] = [];
    for (let f = 0; f < files; f++) {
      const path = `many/${f}.md`;
      const wire = `file-${f}`;
      paths.push(path);
      const doc = new Y.Doc();
      const text = doc.getText('content');
      for (let i = 0; i < frames; i++) {
        const before = Y.encodeStateVector(doc);
        text.insert(text.length, `${i}`);
        const cipher = e2eeUpdateCipher(w.key, wire, Y.encodeStateAsUpdate(doc, before), author);
        w.relay.store.append(w.workspaceId, wire, E2EE_KIND_UPDATE_SIGNED, cipher);
      }
      patchFileMeta(meta, path, { fileId: wire, sizeBytes: text.length });
    }
    const metaWire = metaWireId(w.workspaceId);
    w.relay.store.append(w.workspaceId, metaWire, E2EE_KIND_UPDATE_SIGNED, e2eeUpdateCipher(w.key, metaWire, Y.encodeStateAsUpdate(meta), author));
    return paths;
  }

  it('reads files in parallel whose frames arrive long after their subscriptions, each within its own time', async () => {
    const w = await workspace();
    const frames = 10;
    const paths = seed(w, 3000, frames);
    // Each file's frames take milliseconds; all of them together take several times this.
    const hub = await w.hub(w.members[1], { timeoutMs: 2500 });
    const expected = Array.from({ length: frames }, (_, i) => `${i}`).join('');
    const texts = await Promise.all(paths.map((p) => hub.files.readFile(p)));
    expect(texts.filter((t) => t !== expected)).toEqual([]);
    expect(hub.frameFailures).toEqual([]);
    await hub.close();
  }, 60_000);
});
