import { beforeAll, describe, expect, it } from 'vitest';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { sha256Hex } from '../../shared/crypto/digest.ts';
import { patchFileMeta, readFileId } from '../../shared/files/workspace-meta.ts';
import { ManualClock, MemoryRelay, deliverOf, encodeE2eeSynced, flushAsync, newAuthor } from '../sync/engine/engine-test-support.ts';
import { SyncEngine, type HubInputs } from '../sync/engine/sync-engine.ts';
import { DiskMirror, RECONCILE_DELAY_MS, WRITE_DEBOUNCE_MS, isMirrorablePath, type MirrorFs } from './diskMirror.ts';
import { stableHubFacade } from './makeWorkspaceFiles.ts';

beforeAll(() => initCrypto());

/** The folder on disk as the file commands see it, with every call counted. */
class MemoryFs implements MirrorFs {
  files = new Map<string, Uint8Array | string>();
  calls: string[] = [];
  failBytes = false;
  async fsWrite(_base: string, path: string, content: string) {
    this.calls.push(`write ${path}`);
    this.files.set(path, content);
  }
  async fsWriteBytes(_base: string, path: string, bytes: Uint8Array) {
    this.calls.push(`writeBytes ${path}`);
    if (this.failBytes) throw new Error('disk full');
    this.files.set(path, bytes);
  }
  async fsReadBytes(_base: string, path: string) {
    const value = this.files.get(path);
    if (value === undefined) throw new Error('missing');
    return typeof value === 'string' ? new TextEncoder().encode(value) : value;
  }
  async fsDelete(_base: string, path: string) {
    this.calls.push(`delete ${path}`);
    this.files.delete(path);
  }
}

async function rig(options: { online?: boolean; manual?: boolean } = {}) {
  const relay = new MemoryRelay();
  relay.manual = options.manual ?? false;
  const clock = new ManualClock();
  const author = newAuthor();
  const engine = new SyncEngine({ socketFactory: relay.factory, store: null, clock, logError: () => {} });
  const inputs: HubInputs = {
    workspaceId: 'w1', wsUrl: 'ws://relay/sync/w1', encryption: { key: author.key, author: author.identity, trustedSignKeys: author.trusted },
  };
  engine.update(inputs);
  await flushAsync();
  const fs = new MemoryFs();
  const downloads: string[] = [];
  const blobBytes = new Map<string, Uint8Array>();
  const hub = stableHubFacade(() => engine.hub());
  const mirror = new DiskMirror(hub, '/sync/W', () => ({ workspaceId: 'w1', key: author.key }), {
    fs, online: () => options.online ?? true,
    downloadBlob: async (_w, fileId) => {
      downloads.push(fileId);
      return blobBytes.get(fileId) ?? null;
    },
    setTimeout: (run, ms) => clock.setTimeout(run, ms), clearTimeout: (h) => clock.clearTimeout(h), now: () => clock.now(), log: () => {},
  });
  mirror.start();
  const settle = async (ms = WRITE_DEBOUNCE_MS) => {
    await flushAsync(40);
    clock.advance(ms);
    await flushAsync(40);
  };
  /** What another device wrote, delivered on the file's wire, then the end of its catch-up. */
  const catchUp = async (wire: string, text: string) => {
    r.relay.last.receive(deliverOf(author, wire, 1, text));
    r.relay.last.receive(encodeE2eeSynced(wire, 1));
    await flushAsync(40);
  };
  const r = { relay, clock, engine, inputs, fs, mirror, hub, downloads, blobBytes, settle, catchUp };
  return r;
}

describe('text files', () => {
  it('writes a steadily typed file once per quiet 350 ms, not per keystroke', async () => {
    const r = await rig();
    const text = r.engine.hub().subscribeFile('a.md');
    patchFileMeta(r.engine.hub().doc, 'a.md', { sizeBytes: 1 });
    await r.settle(RECONCILE_DELAY_MS);
    r.fs.calls.length = 0;
    for (let i = 0; i < 20; i++) {
      text.insert(text.length, 'x');
      r.clock.advance(100);
    }
    await r.settle();
    expect(r.fs.calls).toEqual(['write a.md']);
    expect(r.fs.files.get('a.md')).toBe('x'.repeat(20));
  });

  it.each([
    ['before its stream caught up', true, true],
    ['while offline', false, false],
  ])('never writes "" over a file whose entry has content %s', async (_, online, manual) => {
    const r = await rig({ online, manual });
    r.fs.files.set('a.md', 'content on disk');
    patchFileMeta(r.engine.hub().doc, 'a.md', { fileId: 'f1', sizeBytes: 15 });
    await r.settle(RECONCILE_DELAY_MS);
    await r.settle();
    expect(r.fs.files.get('a.md')).toBe('content on disk');
    expect(r.fs.calls).toEqual([]);
  });

  it('writes an empty file whose entry says it is empty', async () => {
    const r = await rig();
    patchFileMeta(r.engine.hub().doc, 'empty.md', { fileId: 'f2', sizeBytes: 0 });
    await r.settle(RECONCILE_DELAY_MS);
    await r.settle();
    expect(r.fs.files.get('empty.md')).toBe('');
  });

  it.each(['a/../b.md', './b.md', 'a//b.md', 'a/.', '..'])('skips the path %s', async (path) => {
    const r = await rig();
    patchFileMeta(r.engine.hub().doc, path, { sizeBytes: 0 });
    await r.settle(RECONCILE_DELAY_MS);
    await r.settle();
    expect(isMirrorablePath(path)).toBe(false);
    expect(r.fs.calls).toEqual([]);
    expect(r.engine.hub().getFileText(path)).toBeUndefined();
  });

  it('watches again a document destroyed and re-created by a restart of the sync client', async () => {
    const r = await rig();
    r.engine.hub().subscribeFile('a.md').insert(0, 'first');
    await r.settle(RECONCILE_DELAY_MS);
    await r.settle();
    expect(r.fs.files.get('a.md')).toBe('first');
    r.engine.stop();
    r.engine.update(r.inputs);
    await r.settle(RECONCILE_DELAY_MS);
    const again = r.engine.hub().subscribeFile('a.md');
    again.insert(again.length, 'second');
    await r.settle();
    // The relay gave the new document the old text back; the new edit follows it.
    expect(r.fs.files.get('a.md')).toBe('firstsecond');
  });

  it('keeps mirroring a file an editor opened and closed', async () => {
    const r = await rig();
    const editor = r.engine.hub().subscribeFile('a.md');
    editor.insert(0, 'typed');
    await r.settle(RECONCILE_DELAY_MS);
    await r.settle();
    r.engine.hub().unsubscribeFile('a.md');
    const later = r.engine.hub().getFileText('a.md')!;
    later.insert(later.length, ' more');
    await r.settle();
    expect(r.fs.files.get('a.md')).toBe('typed more');
  });
});

describe('the end of a catch-up', () => {
  it.each([
    ['a file another device wrote, once its stream catches up', true],
    ['a file whose stream had caught up before the mirror first saw it', false],
  ])('writes %s at once, not a debounce later', async (_, caughtUpWhileWatched) => {
    const r = await rig({ manual: caughtUpWhileWatched });
    if (caughtUpWhileWatched) {
      patchFileMeta(r.engine.hub().doc, 'a.md', { fileId: 'f1', sizeBytes: 6 });
      await r.settle(RECONCILE_DELAY_MS);
      expect(r.fs.calls).toEqual([]);
      await r.catchUp('f1', 'theirs');
    } else {
      r.engine.hub().subscribeFile('a.md').insert(0, 'theirs');
      await r.settle(RECONCILE_DELAY_MS);
    }
    expect(r.fs.calls).toEqual(['write a.md']);
    expect(r.fs.files.get('a.md')).toBe('theirs');
    // Later changes are debounced again.
    const text = r.engine.hub().getFileText('a.md')!;
    text.insert(text.length, '!');
    await flushAsync(40);
    r.clock.advance(WRITE_DEBOUNCE_MS - 1);
    await flushAsync(40);
    expect(r.fs.calls).toEqual(['write a.md']);
    await r.settle(1);
    expect(r.fs.files.get('a.md')).toBe('theirs!');
  });

  it('keeps one write per debounce when a catch-up ends just after a write', async () => {
    const r = await rig({ manual: true });
    patchFileMeta(r.engine.hub().doc, 'a.md', { fileId: 'f1', sizeBytes: 6 });
    await r.settle(RECONCILE_DELAY_MS);
    r.engine.hub().getFileText('a.md')!.insert(0, 'mine ');
    await r.settle();
    expect(r.fs.calls).toEqual(['write a.md']);
    r.clock.advance(100);
    await r.catchUp('f1', 'theirs');
    expect(r.fs.calls).toEqual(['write a.md']);
    r.clock.advance(WRITE_DEBOUNCE_MS - 1);
    await flushAsync(40);
    expect(r.fs.calls).toEqual(['write a.md']);
    await r.settle(1);
    expect(r.fs.calls).toEqual(['write a.md', 'write a.md']);
    expect(r.fs.files.get('a.md')).toBe(r.engine.hub().getFileText('a.md')!.toString());
  });
});

describe('blobs', () => {
  it('counts a blob as mirrored only once its bytes are on disk, and tries a failed write again', async () => {
    const r = await rig();
    const bytes = new TextEncoder().encode('png bytes');
    r.blobBytes.set('b1', bytes);
    r.fs.failBytes = true;
    patchFileMeta(r.engine.hub().doc, 'pic.png', { fileId: 'b1', kind: 'blob', blobHash: 'h1', plainHash: await sha256Hex(bytes), sizeBytes: 9 });
    await r.settle(RECONCILE_DELAY_MS);
    expect(r.fs.files.has('pic.png')).toBe(false);
    r.fs.failBytes = false;
    // Any later change of the file list reconciles again.
    patchFileMeta(r.engine.hub().doc, 'other.md', { sizeBytes: 0 });
    await r.settle(RECONCILE_DELAY_MS);
    expect(r.fs.files.get('pic.png')).toEqual(bytes);
  });

  it('does not download a blob whose disk copy already has its plainHash', async () => {
    const r = await rig();
    const bytes = new TextEncoder().encode('same');
    r.fs.files.set('pic.png', bytes);
    patchFileMeta(r.engine.hub().doc, 'pic.png', { fileId: 'b1', kind: 'blob', blobHash: 'h1', plainHash: await sha256Hex(bytes), sizeBytes: 4 });
    await r.settle(RECONCILE_DELAY_MS);
    expect(r.downloads).toEqual([]);
    expect(r.fs.calls).toEqual([]);
  });
});

describe('stop', () => {
  it('drops pending writes, and writes nothing when a catch-up ends afterwards', async () => {
    const r = await rig({ manual: true });
    r.engine.hub().subscribeFile('a.md').insert(0, 'pending');
    await r.settle(RECONCILE_DELAY_MS);
    r.mirror.stop();
    await r.settle();
    await r.catchUp(readFileId(r.engine.hub().doc, 'a.md')!, ' theirs');
    await r.settle();
    expect(r.fs.calls).toEqual([]);
  });
});
