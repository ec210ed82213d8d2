import 'fake-indexeddb/auto';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { sha256Hex } from '../../shared/crypto/digest.ts';
import * as Y from 'yjs';
import { e2eeUpdateCipher } from '../../shared/crypto/frames.ts';
import { ensureFileId, fileMetaMap, patchFileMeta, readFileId } from '../../shared/files/workspace-meta.ts';
import { E2EE_KIND_UPDATE_SIGNED, FILE_UNSUB, encodeE2eeDeliver, readMessageType } from '../../shared/protocol/relay-messages.ts';
import { ManualClock, MemoryRelay, deliverOf, type Author, encodeE2eeSynced, flushAsync, newAuthor } from '../sync/engine/engine-test-support.ts';
import { indexedDbStore } from '../sync/engine/persistence.ts';
import { SyncEngine, type HubInputs } from '../sync/engine/sync-engine.ts';
import { DiskMirror, RECONCILE_DELAY_MS, WRITE_DEBOUNCE_MS, isMirrorablePath, type MirrorFs } from './diskMirror.ts';
import { stableHubFacade } from './makeWorkspaceFiles.ts';
import type { MirrorRecordStore } from './mirrorRecord.ts';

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
  async fsList() {
    return [...this.files].map(([path, value]) => ({ path, size: typeof value === 'string' ? new TextEncoder().encode(value).length : value.length }));
  }
}

/** The mirror's record as a database would keep it: a new store over the same saved map is a restart. */
class MemoryRecordStore implements MirrorRecordStore {
  saved: Map<string, Map<string, string>>;
  constructor(saved = new Map<string, Map<string, string>>()) {
    this.saved = saved;
  }
  async load(folder: string) {
    return new Map(this.saved.get(folder) ?? []);
  }
  async save(folder: string, changes: Map<string, string | null>) {
    const kept = this.saved.get(folder) ?? new Map<string, string>();
    for (const [path, hash] of changes) {
      if (hash === null) kept.delete(path);
      else kept.set(path, hash);
    }
    this.saved.set(folder, kept);
  }
}

interface RigOptions {
  online?: boolean;
  manual?: boolean;
  /** Another run over the same relay, workspace, account and folder. */
  after?: PreviousRun;
  dbPrefix?: string;
  /** The folder as another run left it. */
  fs?: MemoryFs;
  /** The mirror's saved record as another run left it. */
  saved?: Map<string, Map<string, string>>;
  openLimit?: number;
}

let rigs = 0;

interface PreviousRun {
  workspaceId: string;
  relay: MemoryRelay;
  author: Author;
  fs: MemoryFs;
  record: MemoryRecordStore;
  remoteDocs: Map<string, Y.Doc>;
}

type Rig = Awaited<ReturnType<typeof rig>>;

async function rig(options: RigOptions = {}) {
  const workspaceId = options.after?.workspaceId ?? `w${++rigs}`;
  const relay = options.after?.relay ?? new MemoryRelay();
  relay.manual = options.manual ?? false;
  const clock = new ManualClock();
  const author = options.after?.author ?? newAuthor();
  const engine = new SyncEngine({ socketFactory: relay.factory, store: indexedDbStore, clock, logError: () => {} });
  const inputs: HubInputs = {
    workspaceId, wsUrl: `ws://relay/sync/${workspaceId}`, encryption: { key: author.key, author: author.identity, trustedSignKeys: author.trusted },
    dbPrefix: options.dbPrefix,
  };
  engine.update(inputs);
  await flushAsync();
  const fs = options.after?.fs ?? new MemoryFs();
  const record = new MemoryRecordStore(options.after?.record.saved);
  const downloads: string[] = [];
  const blobBytes = new Map<string, Uint8Array>();
  const hub = stableHubFacade(() => engine.hub());
  const mirror = new DiskMirror(hub, '/sync/W', () => ({ workspaceId, key: author.key }), {
    fs, record, online: () => options.online ?? true, openLimit: options.openLimit,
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
  /** Another device's change to a file, stored on the relay and delivered live; it keeps its own copy of each file. */
  const remoteEdit = async (path: string, edit: (text: Y.Text) => void) => {
    const wire = readFileId(engine.hub().doc, path)!;
    const doc = remoteDocs.get(wire) ?? new Y.Doc();
    remoteDocs.set(wire, doc);
    const before = Y.encodeStateVector(doc);
    edit(doc.getText('content'));
    const cipher = e2eeUpdateCipher(author.key, wire, Y.encodeStateAsUpdate(doc, before), author.identity);
    const seq = relay.store(wire, E2EE_KIND_UPDATE_SIGNED, cipher);
    relay.last.receive(encodeE2eeDeliver(wire, E2EE_KIND_UPDATE_SIGNED, seq, cipher));
    await flushAsync(40);
  };
  const remoteDocs: Map<string, Y.Doc> = options.after?.remoteDocs ?? new Map();
  /** A file as another device wrote it, with its entry. */
  const remoteFile = async (path: string, text: string) => {
    ensureFileId(engine.hub().doc, path, null);
    patchFileMeta(engine.hub().doc, path, { sizeBytes: new TextEncoder().encode(text).length });
    await remoteEdit(path, (t) => t.insert(0, text));
  };
  /** Stops this run as quitting the program would: the mirror, then the sync client. */
  const quit = async () => {
    await mirror.settled();
    mirror.stop();
    await flushAsync(40);
    engine.dispose();
    await flushAsync(40);
  };
  const r = {
    relay, clock, engine, inputs, fs, record, mirror, hub, author, workspaceId, downloads, blobBytes, remoteDocs,
    settle, catchUp, remoteEdit, remoteFile, quit,
  };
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
    await r.hub.whenFileLoaded('a.md');
    again.insert(again.length, 'second');
    await r.settle();
    // The relay gave the new document the old text back; the new edit follows it.
    expect(r.fs.files.get('a.md')).toBe('firstsecond');
  });

  it('keeps mirroring a file an editor opened and closed: a later remote change opens it again', async () => {
    const r = await rig();
    const editor = r.engine.hub().subscribeFile('a.md');
    editor.insert(0, 'typed');
    await r.settle(RECONCILE_DELAY_MS);
    await r.settle();
    expect(r.fs.files.get('a.md')).toBe('typed');
    // The other device has what the editor sent.
    const other = new Y.Doc();
    Y.applyUpdate(other, Y.encodeStateAsUpdate(editor.doc!));
    r.remoteDocs.set(readFileId(r.engine.hub().doc, 'a.md')!, other);
    r.engine.hub().unsubscribeFile('a.md');
    await r.settle();
    expect(r.engine.hub().getFileText('a.md')).toBeUndefined();
    await r.remoteEdit('a.md', (text) => text.insert(text.length, ' more'));
    await r.settle();
    expect(r.fs.files.get('a.md')).toBe('typed more');
  });
});

describe('the file list', () => {
  it('deletes a file named like a new folder once, then writes the folder\'s file; a file deleted in the workspace stays on disk', async () => {
    const r = await rig();
    await r.remoteFile('notes', 'a file named notes');
    await r.settle(RECONCILE_DELAY_MS);
    await r.settle();
    expect(r.fs.files.get('notes')).toBe('a file named notes');
    await r.remoteFile('notes/a.md', 'in the folder');
    await r.settle(RECONCILE_DELAY_MS);
    await r.settle();
    expect(r.fs.calls.filter((call) => call.startsWith('delete'))).toEqual(['delete notes']);
    expect(r.fs.files.has('notes')).toBe(false);
    expect(r.fs.files.get('notes/a.md')).toBe('in the folder');
    // Deleting a file in the workspace empties its document, then removes its entry: the disk keeps it.
    const text = r.engine.hub().subscribeFile('notes/a.md');
    await r.hub.whenFileLoaded('notes/a.md');
    r.engine.hub().doc.transact(() => text.delete(0, text.length));
    fileMetaMap(r.engine.hub().doc).delete('notes/a.md');
    await r.settle(RECONCILE_DELAY_MS);
    await r.settle();
    expect(r.fs.files.get('notes/a.md')).toBe('in the folder');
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
    const text = r.engine.hub().subscribeFile('a.md');
    await r.hub.whenFileLoaded('a.md');
    await r.settle();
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
    const merged = r.engine.hub().getFileText('a.md')!.toString();
    expect(r.fs.calls).toEqual(['write a.md']);
    r.clock.advance(WRITE_DEBOUNCE_MS - 1);
    await flushAsync(40);
    expect(r.fs.calls).toEqual(['write a.md']);
    await r.settle(1);
    expect(r.fs.calls).toEqual(['write a.md', 'write a.md']);
    expect(r.fs.files.get('a.md')).toBe(merged);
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

describe('binary files', () => {
  const BINARY = new Uint8Array(4096).map((_, i) => (i % 7 === 0 ? 0 : i % 251));

  /** The upload's last step: the entry becomes a blob with its hashes. */
  async function recordUpload(r: Rig, path: string) {
    const fileId = readFileId(r.engine.hub().doc, path)!;
    r.blobBytes.set(fileId, BINARY);
    patchFileMeta(r.engine.hub().doc, path, { kind: 'blob', blobHash: `h-${fileId}`, plainHash: await sha256Hex(BINARY), sizeBytes: BINARY.length });
  }

  /** Blob writes wait on hashing off the main thread: wait for the bytes, not for a number of turns. */
  const bytesWritten = (r: Rig, path: string) => vi.waitFor(() => expect(r.fs.files.get(path)).toEqual(BINARY), { timeout: 10_000 });

  const textWritesAfterBytes = (r: Rig, path: string) => r.fs.calls.slice(r.fs.calls.indexOf(`writeBytes ${path}`)).filter((c) => c === `write ${path}`);

  it('never writes a file that became a blob as text while its catch-up was still under way', async () => {
    const r = await rig({ manual: true });
    // The entry exists before its upload is recorded, so the file is first taken for text.
    ensureFileId(r.engine.hub().doc, 'data.dat', null);
    await r.settle(RECONCILE_DELAY_MS);
    expect(r.engine.hub().getFileText('data.dat')).toBeDefined();
    await recordUpload(r, 'data.dat');
    await r.settle(RECONCILE_DELAY_MS);
    await bytesWritten(r, 'data.dat');
    // Its stream catches up only now, empty, and any pending write has had its time.
    r.relay.last.receive(encodeE2eeSynced(readFileId(r.engine.hub().doc, 'data.dat')!, 0));
    await r.settle();
    await r.settle();
    expect(r.fs.calls).toEqual(['writeBytes data.dat']);
    expect(r.fs.files.get('data.dat')).toEqual(BINARY);
  });

  it('never writes a text file that became a blob as text, with a change of its text still pending', async () => {
    const r = await rig();
    // data.dat was a text file; the window keeps its document open.
    const text = r.engine.hub().subscribeFile('data.dat');
    text.insert(0, 'old notes');
    await r.settle(RECONCILE_DELAY_MS);
    await r.settle();
    expect(r.fs.files.get('data.dat')).toBe('old notes');
    // Its text changes, and within the debounce a binary file of that name is uploaded over it.
    text.insert(text.length, '!');
    await flushAsync(40);
    await recordUpload(r, 'data.dat');
    await r.settle(RECONCILE_DELAY_MS);
    await bytesWritten(r, 'data.dat');
    await r.settle();
    await r.settle();
    expect(r.fs.files.get('data.dat')).toEqual(BINARY);
    expect(textWritesAfterBytes(r, 'data.dat')).toEqual([]);
  });
});

describe('what the mirror last wrote, across runs', () => {
  const PICTURE = new TextEncoder().encode('picture bytes');

  async function firstRun() {
    const r = await rig();
    await r.remoteFile('notes.md', 'notes v1');
    await r.remoteFile('other.md', 'other v1');
    r.blobBytes.set('pic', PICTURE);
    patchFileMeta(r.engine.hub().doc, 'pic.dat', { fileId: 'pic', kind: 'blob', blobHash: 'h1', plainHash: await sha256Hex(PICTURE), sizeBytes: PICTURE.length });
    await r.settle(RECONCILE_DELAY_MS);
    await r.settle();
    await vi.waitFor(() => expect(r.fs.files.get('pic.dat')).toEqual(PICTURE), { timeout: 10_000 });
    expect(r.fs.files.get('notes.md')).toBe('notes v1');
    expect(r.fs.files.get('other.md')).toBe('other v1');
    await r.quit();
    // Edited in other programs while the program was not running.
    r.fs.files.set('notes.md', 'notes edited on disk');
    r.fs.files.set('other.md', 'other edited on disk');
    r.fs.files.set('pic.dat', new TextEncoder().encode('picture edited on disk'));
    r.fs.calls.length = 0;
    return r;
  }

  async function nextRun(previous: Rig, dbPrefix?: string) {
    const r = await rig({ after: previous, dbPrefix });
    r.blobBytes.set('pic', PICTURE);
    await r.settle(RECONCILE_DELAY_MS);
    await r.settle();
    return r;
  }

  it('leaves disk edits alone at a restart, in a background pass, and until the workspace copy changes', async () => {
    const first = await firstRun();
    // A background pass keeps copies of its own, so it catches every file up anew.
    const background = await nextRun(first, 'qv-bg');
    expect(background.fs.calls).toEqual([]);
    expect(background.downloads).toEqual([]);
    await background.quit();
    const restarted = await nextRun(background);
    expect(restarted.fs.calls).toEqual([]);
    expect(restarted.fs.files.get('notes.md')).toBe('notes edited on disk');
    expect(restarted.fs.files.get('other.md')).toBe('other edited on disk');
    expect(new TextDecoder().decode(restarted.fs.files.get('pic.dat') as Uint8Array)).toBe('picture edited on disk');
    // The workspace copy of one file changes: that one alone is written.
    await restarted.remoteEdit('notes.md', (text) => text.insert(text.length, ', v2'));
    await restarted.settle();
    expect(restarted.fs.calls).toEqual(['write notes.md']);
    expect(restarted.fs.files.get('notes.md')).toBe('notes v1, v2');
    expect(restarted.fs.files.get('other.md')).toBe('other edited on disk');
  });

  it('writes a recorded file again when it is missing on disk', async () => {
    const first = await firstRun();
    first.fs.files.delete('other.md');
    first.fs.files.delete('pic.dat');
    const restarted = await nextRun(first);
    await vi.waitFor(() => expect(restarted.fs.files.get('pic.dat')).toEqual(PICTURE), { timeout: 10_000 });
    expect(restarted.fs.calls.sort()).toEqual(['write other.md', 'writeBytes pic.dat']);
    expect(restarted.fs.files.get('other.md')).toBe('other v1');
    expect(restarted.fs.files.get('pic.dat')).toEqual(PICTURE);
    expect(restarted.fs.files.get('notes.md')).toBe('notes edited on disk');
  });
});

describe('documents open at once', () => {
  const PASS_LIMIT = 3;
  const answered = new Set<string>();
  const paths = Array.from({ length: 12 }, (_, i) => `notes/file-${i}.md`);

  it('passes every file with at most the limit open, then keeps none open while following every stream', async () => {
    const r = await rig({ manual: true, openLimit: PASS_LIMIT });
    const run = r.engine.current!;
    let mostOpen = 0;
    r.engine.hub().onFileOpen(() => {
      mostOpen = Math.max(mostOpen, run.openFileCount);
    });
    for (const [i, path] of paths.entries()) {
      ensureFileId(r.engine.hub().doc, path, null);
      patchFileMeta(r.engine.hub().doc, path, { sizeBytes: `text ${i}`.length });
    }
    await r.settle(RECONCILE_DELAY_MS);
    expect(run.openFileCount).toBe(PASS_LIMIT);
    // The relay answers each SUB as it comes: each caught-up file makes room for the next.
    for (let round = 0; round < paths.length; round++) {
      const open = r.relay.last.subs().filter((sub) => !answered.has(sub.fileId));
      for (const sub of open) {
        answered.add(sub.fileId);
        const path = paths.find((p) => readFileId(r.engine.hub().doc, p) === sub.fileId)!;
        r.relay.last.receive(deliverOf(r.author, sub.fileId, 1, `text ${paths.indexOf(path)}`));
        r.relay.last.receive(encodeE2eeSynced(sub.fileId, 1));
      }
      await flushAsync(40);
    }
    await r.settle();
    for (const [i, path] of paths.entries()) expect(r.fs.files.get(path)).toBe(`text ${i}`);
    expect(mostOpen).toBeLessThanOrEqual(PASS_LIMIT);
    expect(run.openFileCount).toBe(0);
    expect(run.parkedCount).toBe(paths.length);
    // No stream was given up.
    expect(r.relay.last.binary().filter((m) => readMessageType(m) === FILE_UNSUB)).toEqual([]);
  });

  it('writes a remote change to a closed file 350 ms after it arrives, then closes it again', async () => {
    const r = await rig();
    for (const path of paths.slice(0, 3)) await r.remoteFile(path, `${path} v1`);
    await r.settle(RECONCILE_DELAY_MS);
    await r.settle();
    const run = r.engine.current!;
    expect(run.openFileCount).toBe(0);
    r.fs.calls.length = 0;
    await r.remoteEdit(paths[1], (text) => text.insert(text.length, ' v2'));
    expect(run.openFileCount).toBe(1);
    r.clock.advance(WRITE_DEBOUNCE_MS - 1);
    await flushAsync(40);
    expect(r.fs.calls).toEqual([]);
    await r.settle(1);
    expect(r.fs.calls).toEqual([`write ${paths[1]}`]);
    expect(r.fs.files.get(paths[1])).toBe(`${paths[1]} v1 v2`);
    expect(run.openFileCount).toBe(0);
  });

  it('asks again for a closed file from where its copy is after a reconnect, and writes what changed meanwhile', async () => {
    const r = await rig();
    await r.remoteFile('a.md', 'a v1');
    await r.remoteFile('b.md', 'b v1');
    await r.settle(RECONCILE_DELAY_MS);
    await r.settle();
    r.fs.calls.length = 0;
    // The socket drops; another device changes b.md meanwhile.
    const dropped = r.relay.last;
    dropped.serverClose(1006);
    const wire = readFileId(r.engine.hub().doc, 'b.md')!;
    const other = r.remoteDocs.get(wire)!;
    const before = Y.encodeStateVector(other);
    other.getText('content').insert(4, ' v2');
    r.relay.store(wire, E2EE_KIND_UPDATE_SIGNED, e2eeUpdateCipher(r.author.key, wire, Y.encodeStateAsUpdate(other, before), r.author.identity));
    await r.settle(1000);
    expect(r.relay.last).not.toBe(dropped);
    const subs = new Map(r.relay.last.subs().map((sub) => [sub.fileId, sub.sinceSeq]));
    expect(subs.get(wire)).toBe(1);
    expect(subs.get(readFileId(r.engine.hub().doc, 'a.md')!)).toBe(1);
    await r.settle();
    expect(r.fs.calls).toEqual(['write b.md']);
    expect(r.fs.files.get('b.md')).toBe('b v1 v2');
    expect(r.engine.current!.openFileCount).toBe(0);
  });
});
