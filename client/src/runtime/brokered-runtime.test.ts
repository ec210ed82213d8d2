// @vitest-environment happy-dom
// window.qv in a frame, against a fake broker that speaks the frame protocol.
import { describe, expect, it, vi } from 'vitest';
import * as Y from 'yjs';
import { FILE_AWARENESS, FILE_SUB, FILE_SYNC, encodeFileExternal } from '../shared/frame-protocol/index.ts';
import { patchFileMeta } from '../shared/files/workspace-meta.ts';
import { FakeBroker, fakeParent, tick, until } from './runtime-test-support.ts';
import { startRuntime } from './start-runtime.ts';

function start(broker = new FakeBroker()) {
  const qv = startRuntime(broker.shell.env);
  return { broker, qv };
}

describe('handshake', () => {
  it('asks until a usable configuration arrives, then takes its fields', async () => {
    const broker = new FakeBroker();
    broker.config = { ...broker.config, grants: [{ kind: 'shared', mode: 'read' }, { kind: 'prefix', prefix: '_qv/x/', mode: 'read' }] };
    const { qv } = start(broker);
    await qv.ready;
    expect([qv.workspaceId, qv.connected, qv.mode, qv.sync.isBrokered, qv.sync.dataPrefix]).toEqual(['ws-1', true, 'live', true, '_qvApps/notes/data/']);
    // The invalid grant is dropped.
    expect(qv.sync.grants).toEqual([{ kind: 'shared', mode: 'read' }]);
    expect(await qv.user()).toEqual({ id: 'u1', name: 'Ada', image: null });
  });

  it('ignores configurations without a workspace or a transport, and times out with its text', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    try {
      const shell = fakeParent();
      const qv = startRuntime(shell.env);
      const refused = expect(qv.ready).rejects.toThrow('qv-sync: timed out waiting for host config');
      shell.deliver({ type: 'qv-sync-config', transport: 'broker' });
      shell.deliver({ type: 'qv-sync-config', workspaceId: 'w' });
      await vi.advanceTimersByTimeAsync(9_999);
      // Once at once, then every 300 ms until the 10 s are up.
      expect(shell.ofType('qv-sync-ready')).toHaveLength(34);
      // Every ask of one page load carries one mark; another load has its own.
      const marks = new Set(shell.ofType('qv-sync-ready').map((m) => m.page));
      expect([marks.size, typeof [...marks][0]]).toEqual([1, 'number']);
      const other = fakeParent();
      startRuntime(other.env);
      expect(other.ofType('qv-sync-ready')[0].page).not.toBe([...marks][0]);
      await vi.advanceTimersByTimeAsync(1);
      await refused;
      await vi.advanceTimersByTimeAsync(1_000);
      expect(shell.ofType('qv-sync-ready')).toHaveLength(34);
    } finally {
      vi.useRealTimers();
    }
  });

  it('fails an unframed page with no workspace', async () => {
    (window as unknown as { happyDOM: { setURL(url: string): void } }).happyDOM.setURL('https://apps.example/notes/');
    const qv = startRuntime({ window, parent: null });
    await expect(qv.ready).rejects.toThrow('No workspaceId provided');
  });
});

describe('files', () => {
  it('reads a file only after its first sync, however slow the shell is', async () => {
    const { broker, qv } = start();
    broker.file('_qvApps/notes/data/slow.md').getText('content').insert(0, 'slow content');
    broker.answerDelayMs = 1700;
    await qv.ready;
    expect(await qv.readFile('slow.md')).toBe('slow content');
  });

  it('writes right after opening diff against the synced text, not the empty one', async () => {
    const { broker, qv } = start();
    broker.file('_qvApps/notes/data/notes.md').getText('content').insert(0, 'existing');
    broker.answerDelayMs = 40;
    await qv.ready;
    await qv.writeFile('notes.md', 'existing, edited');
    await until(() => broker.text('_qvApps/notes/data/notes.md') === 'existing, edited', 'the write at the broker');
    await tick(80);
    expect(broker.text('_qvApps/notes/data/notes.md')).toBe('existing, edited');
    expect(await qv.readFile('/notes.md')).toBe('existing, edited');
  });

  it('maps every spelling of a data file to the same document', async () => {
    const { qv } = start();
    await qv.ready;
    const docs = ['notes.md', '/notes.md', './notes.md', '_qvApps/other/data/notes.md'].map((p) => qv.subscribeFileDoc(p));
    expect(new Set(docs).size).toBe(1);
  });

  it('refuses writes and reads the frame may not make instead of pretending', async () => {
    const { broker, qv } = start();
    await qv.ready;
    await expect(qv.sync.writeFile('_qvApps/other/data/x.md', 'x')).rejects.toThrow(
      'qv.sync.writeFile: "_qvApps/other/data/x.md" is outside this app\'s writable scope',
    );
    await expect(qv.sync.writeFile('shared/readme.md', 'x')).rejects.toThrow(/outside this app's writable scope/);
    await expect(qv.sync.readFile('_qv/keys.json')).rejects.toThrow(/outside this app's readable scope/);
    await expect(qv.sync.writeFile('_qvApps/notes/data/pic.png', 'x')).rejects.toThrow(/is a binary file; use writeBlob/);
    await tick(20);
    expect(broker.frames.filter((f) => f.path !== undefined && !f.path.startsWith('_qvApps/notes/data/'))).toEqual([]);
  });

  it('lists the data folder with sizes and kinds, and hears of path changes', async () => {
    const broker = new FakeBroker();
    patchFileMeta(broker.meta, '_qvApps/notes/data/a.md', { sizeBytes: 5 });
    patchFileMeta(broker.meta, '_qvApps/notes/data/img/pic.png', {});
    patchFileMeta(broker.meta, 'shared.md', { sizeBytes: 9 });
    const { qv } = start(broker);
    await qv.ready;
    expect(await qv.listFiles()).toEqual([
      { path: 'a.md', sizeBytes: 5, kind: 'file' },
      { path: 'img/pic.png', sizeBytes: 0, kind: 'blob' },
    ]);
    expect(qv.fileMeta('a.md')).toEqual({ sizeBytes: 5, version: 1 });
    expect(qv.grantedFiles()).toEqual([{ path: 'shared.md', sizeBytes: 9, kind: 'file', mode: 'read' }]);
    const seen: string[][] = [];
    qv.watchFiles((paths) => seen.push(paths));
    patchFileMeta(broker.meta, '_qvApps/notes/data/b.md', { sizeBytes: 1 });
    await until(() => seen.length === 2, 'the path change');
    expect(seen[1].sort()).toEqual(['a.md', 'b.md', 'img/pic.png']);
  });

  it('keeps a live document in step both ways and watches its text', async () => {
    const { broker, qv } = start();
    await qv.ready;
    const text = qv.subscribeFile('live.md');
    const seen: string[] = [];
    qv.watch('live.md', (t) => seen.push(t));
    await qv.whenFileSynced('live.md');
    text.insert(0, 'from app');
    await until(() => broker.text('_qvApps/notes/data/live.md') === 'from app', 'the app edit at the broker');
    broker.file('_qvApps/notes/data/live.md').getText('content').insert(0, 'hub: ');
    await until(() => text.toString() === 'hub: from app', 'the hub edit in the frame');
    expect(seen).toEqual(['', 'from app', 'hub: from app']);
  });

  it('announces files opened before the transport came up', async () => {
    const broker = new FakeBroker();
    broker.file('_qvApps/notes/data/early.md').getText('content').insert(0, 'early');
    const { qv } = start(broker);
    // Before the configuration the data folder is unknown: early subscriptions name absolute paths.
    const text = qv.sync.subscribeFile('_qvApps/notes/data/early.md');
    await qv.ready;
    await until(() => text.toString() === 'early', 'the early file');
    expect(broker.frames.filter((f) => f.type === FILE_SUB).map((f) => f.path)).toEqual(['_qvApps/notes/data/early.md']);
  });

  it('names the file of an outside change relative to the data folder', async () => {
    const { broker, qv } = start();
    await qv.ready;
    const seen: unknown[] = [];
    qv.on('file-changed-externally', (p) => seen.push(p));
    broker.send(encodeFileExternal('_qvApps/notes/data/a.md'));
    broker.send(encodeFileExternal('elsewhere/b.md'));
    await until(() => seen.length === 2, 'both notices');
    expect(seen).toEqual(['a.md', 'elsewhere/b.md']);
  });
});

describe('presence', () => {
  it('sends the frame’s own state and applies the others’', async () => {
    const { broker, qv } = start();
    await qv.ready;
    const awareness = qv.subscribeFileAwareness('doc.md');
    awareness.setLocalState({ user: { name: 'Ada' } });
    await until(() => broker.awareness.get('_qvApps/notes/data/doc.md')?.getStates().get(awareness.clientID), 'the frame state');
    expect(broker.frames.some((f) => f.type === FILE_AWARENESS)).toBe(true);
    const { encodeAwarenessUpdate, Awareness } = qv.awarenessProtocol;
    const other = new Awareness(new Y.Doc());
    other.setLocalState({ user: { name: 'Hub' } });
    broker.send((await import('../shared/frame-protocol/index.ts')).encodeFileAwareness(
      '_qvApps/notes/data/doc.md', encodeAwarenessUpdate(other, [other.clientID]),
    ));
    await until(() => awareness.getStates().get(other.clientID), 'the hub state');
    other.destroy();
    qv.unsubscribeFile('doc.md');
    await until(() => !broker.awareness.get('_qvApps/notes/data/doc.md')!.getStates().has(awareness.clientID), 'the removal');
  });
});

describe('remote calls', () => {
  it('pairs answers with calls and carries the broker’s error texts', async () => {
    const broker = new FakeBroker();
    broker.rpc = async (message) => {
      if (message.method === 'readBlob') {
        await tick(20);
        return { ok: true, result: new Uint8Array([1, 2, 3]).buffer };
      }
      if (message.method === 'deleteFile') return { ok: false, error: 'out of scope' };
      return { ok: false };
    };
    const { qv } = start(broker);
    await qv.ready;
    const blob = qv.readBlob('pic.png');
    await expect(qv.deleteFile('../x')).rejects.toThrow('out of scope');
    await expect(qv.writeBlob('pic.png', new Uint8Array([9]))).rejects.toThrow('broker rpc failed');
    expect(Array.from(await blob)).toEqual([1, 2, 3]);
    const calls = broker.shell.ofType('qv-rpc');
    expect(calls.map((c) => [c.id, c.method, c.path])).toEqual([
      [1, 'readBlob', '_qvApps/notes/data/pic.png'],
      [2, 'deleteFile', '_qvApps/notes/data/../x'],
      [3, 'writeBlob', '_qvApps/notes/data/pic.png'],
    ]);
    expect(Array.from(new Uint8Array(calls[2].data as ArrayBuffer))).toEqual([9]);
  });

  it('sends exactly the bytes of a view, an array buffer or a blob', async () => {
    const { broker, qv } = start();
    await qv.ready;
    const memory = new Uint8Array([0, 1, 2, 3, 4, 5]);
    await qv.writeBlob('view.bin', new DataView(memory.buffer, 2, 3));
    await qv.writeBlob('part.bin', memory.subarray(4));
    await qv.writeBlob('buffer.bin', memory.buffer.slice(0, 2));
    await qv.writeBlob('blob.bin', new Blob([new Uint8Array([7, 8])]));
    await expect(qv.writeBlob('text.bin', 'text')).rejects.toThrow('writeBlob needs a Uint8Array, an ArrayBuffer or a Blob');
    expect(broker.shell.ofType('qv-rpc').map((c) => [c.path, Array.from(new Uint8Array(c.data as ArrayBuffer))])).toEqual([
      ['_qvApps/notes/data/view.bin', [2, 3, 4]],
      ['_qvApps/notes/data/part.bin', [4, 5]],
      ['_qvApps/notes/data/buffer.bin', [0, 1]],
      ['_qvApps/notes/data/blob.bin', [7, 8]],
    ]);
  });

  it('refuses what the grants do not allow, with the grant text', async () => {
    const { broker, qv } = start();
    broker.file('shared/readme.md').getText('content').insert(0, 'shared text');
    await qv.ready;
    await expect(qv.granted.writeFile('shared/readme.md', 'x')).rejects.toThrow('qv.granted: "shared/readme.md" is not granted to this app');
    expect(() => qv.granted.subscribeFile('_qv/keys.json')).toThrow('qv.granted: "_qv/keys.json" is not granted to this app');
    expect(await qv.granted.readFile('shared/readme.md')).toBe('shared text');
    expect(broker.frames.some((f) => f.type === FILE_SYNC && f.path === 'shared/readme.md')).toBe(false);
  });
});
