import { beforeAll, describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { e2eeUpdateCipher } from '../../shared/crypto/frames.ts';
import { E2EE_KIND_UPDATE_SIGNED, MSG_E2EE_SUB, encodeE2eeDeliver, encodeE2eeSynced, readE2eeSub, readMessageType } from '../../shared/protocol/relay-messages.ts';
import { FILE_META_KEY, ensureFileId, fileMetaMap, patchFileMeta, readFileId } from '../../shared/files/workspace-meta.ts';
import { scopeOfFileId } from '../../shared/files/file-id.ts';
import { scopeIdForApp, scopeIdForPath } from '../../shared/files/scope-id.ts';
import { ManualClock, MemoryRelay, flushAsync, newAuthor, type Author } from '../sync/engine/engine-test-support.ts';
import { SyncEngine } from '../sync/engine/sync-engine.ts';
import { DEFAULT_TIMING } from '../sync/engine/sync-run.ts';
import {
  MAX_DOC_RETRIES, awaitFileText, keptBeingDestroyedText, makeWorkspaceFiles, renameNotLoadedText, stableHubFacade,
  type FileService, type HubFacade,
} from './makeWorkspaceFiles.ts';

beforeAll(() => initCrypto());

const noService: FileService = {
  downloadBlob: async () => null,
  storeBlob: async () => undefined,
  deleteFile: async () => undefined,
};

async function rig(manual = false) {
  const relay = new MemoryRelay();
  relay.manual = manual;
  const author: Author = newAuthor();
  const clock = new ManualClock();
  const engine = new SyncEngine({ socketFactory: relay.factory, store: null, clock, logError: () => {} });
  engine.update({
    workspaceId: 'w1', wsUrl: 'ws://relay/sync/w1',
    encryption: { key: author.key, author: author.identity, trustedSignKeys: author.trusted },
  });
  await flushAsync();
  const hub = stableHubFacade(() => engine.hub());
  const files = makeWorkspaceFiles(hub, 'w1', author.key, { service: noService, expectedTextWaitMs: 20 });
  return { relay, author, engine, hub, files, clock };
}

/** A file another device wrote: its entry in the meta document and its frames on the relay. */
function remoteFile(r: Awaited<ReturnType<typeof rig>>, path: string, fileId: string, content: string): Uint8Array {
  patchFileMeta(r.engine.hub().doc, path, { fileId, sizeBytes: new TextEncoder().encode(content).length });
  const doc = new Y.Doc();
  doc.getText('content').insert(0, content);
  const cipher = e2eeUpdateCipher(r.author.key, fileId, Y.encodeStateAsUpdate(doc), r.author.identity);
  r.relay.store(fileId, E2EE_KIND_UPDATE_SIGNED, cipher);
  return encodeE2eeDeliver(fileId, E2EE_KIND_UPDATE_SIGNED, 1, cipher);
}

const subsOf = (r: Awaited<ReturnType<typeof rig>>) =>
  r.relay.sockets.flatMap((s) => s.binary()).filter((m) => readMessageType(m) === MSG_E2EE_SUB).map((m) => readE2eeSub(m).fileId);

describe('writeFile and replaceFile', () => {
  it.each(['writeFile', 'replaceFile'] as const)(
    '%s waits for the file to catch up first, so the relay text is replaced, not merged in, and records the size',
    async (write) => {
      const r = await rig(true);
      const deliver = remoteFile(r, 'a.md', 'f1', 'old text');
      const written = r.files[write]('a.md', 'new text!');
      await flushAsync(40);
      r.relay.last.receive(deliver);
      r.relay.last.receive(encodeE2eeSynced('f1', 1));
      await written;
      await flushAsync(40);
      expect(r.engine.hub().getFileText('a.md')!.toString()).toBe('new text!');
      expect((fileMetaMap(r.engine.hub().doc).get('a.md') as Y.Map<unknown>).get('sizeBytes')).toBe(9);
    },
  );
});

describe('readFile', () => {
  it('answers "" for a path with no entry and creates no entry, file id or wire', async () => {
    const r = await rig();
    expect(await r.files.readFile('missing.md')).toBe('');
    await flushAsync();
    expect(fileMetaMap(r.engine.hub().doc).has('missing.md')).toBe(false);
    expect(r.engine.hub().getFileText('missing.md')).toBeUndefined();
    expect(subsOf(r).filter((id) => !id.startsWith('\0'))).toEqual([]);
  });
});

describe('renameFile', () => {
  it('does nothing when a path is renamed to itself', async () => {
    const r = await rig();
    await r.files.writeFile('a.md', 'keep me');
    const deleted: string[] = [];
    const files = makeWorkspaceFiles(r.hub, 'w1', r.author.key, { service: { ...noService, deleteFile: async (_w, id) => void deleted.push(id) } });
    await files.renameFile('a.md', 'a.md');
    expect(await files.readFile('a.md')).toBe('keep me');
    expect(deleted).toEqual([]);
  });

  it('refuses while the source text has not arrived but its entry says it has content', async () => {
    const r = await rig(true);
    remoteFile(r, 'a.md', 'f1', 'content elsewhere');
    await expect(r.files.renameFile('a.md', 'b.md')).rejects.toThrow(renameNotLoadedText('a.md'));
    expect(fileMetaMap(r.engine.hub().doc).has('a.md')).toBe(true);
    expect(fileMetaMap(r.engine.hub().doc).has('b.md')).toBe(false);
  });

  it('carries a text file over to a new path with a new file id', async () => {
    const r = await rig();
    await r.files.writeFile('a.md', 'moving');
    const oldId = readFileId(r.engine.hub().doc, 'a.md');
    await r.files.renameFile('a.md', 'b.md');
    expect(await r.files.readFile('b.md')).toBe('moving');
    expect(readFileId(r.engine.hub().doc, 'b.md')).not.toBe(oldId);
    expect(r.engine.hub().doc.getMap(FILE_META_KEY).has('a.md')).toBe(false);
  });
});

describe('renameFile of a blob', () => {
  /** A blob service over a map from file id to bytes, counting what is asked of it. */
  function blobService(): FileService & { stored: Map<string, Uint8Array>; deleted: string[] } {
    const stored = new Map<string, Uint8Array>();
    const deleted: string[] = [];
    return {
      stored, deleted,
      downloadBlob: async (_w, fileId) => stored.get(fileId) ?? null,
      storeBlob: async (meta, _w, path, bytes, key) => {
        stored.set(ensureFileId(meta, path, scopeIdForPath(key, path)), bytes);
        patchFileMeta(meta, path, { kind: 'blob', blobHash: 'c'.repeat(64), plainHash: 'p'.repeat(64), sizeBytes: bytes.length });
      },
      deleteFile: async (_w, fileId) => {
        deleted.push(fileId);
        stored.delete(fileId);
      },
    };
  }

  it('leaving its app folder, it is stored again under an unscoped id; moved within the app it keeps its id', async () => {
    const r = await rig();
    const service = blobService();
    const files = makeWorkspaceFiles(r.hub, 'w1', r.author.key, { service });
    const meta = r.engine.hub().doc;
    const picture = new Uint8Array([1, 2, 3]);
    await files.writeBlob('_qvApps/notes/data/p.png', picture);
    const scoped = readFileId(meta, '_qvApps/notes/data/p.png')!;
    expect(scopeOfFileId(scoped)).toBe(scopeIdForApp(r.author.key, 'notes'));

    await files.renameFile('_qvApps/notes/data/p.png', '_qvApps/notes/data/pictures/p.png');
    expect(readFileId(meta, '_qvApps/notes/data/pictures/p.png')).toBe(scoped);
    expect(service.deleted).toEqual([]);

    await files.renameFile('_qvApps/notes/data/pictures/p.png', 'p.png');
    const shared = readFileId(meta, 'p.png')!;
    expect(scopeOfFileId(shared)).toBeNull();
    expect(await files.readBlob('p.png')).toEqual(picture);
    expect(fileMetaMap(meta).has('_qvApps/notes/data/pictures/p.png')).toBe(false);
    expect(service.deleted).toEqual([scoped]);

    // An unscoped blob moved into an app keeps its id (the move into an app relabels it on the service);
    // one of another app's takes the new app's scope.
    await files.renameFile('p.png', '_qvApps/other/data/p.png');
    expect(readFileId(meta, '_qvApps/other/data/p.png')).toBe(shared);
    await files.writeBlob('_qvApps/notes/data/q.png', picture);
    await files.renameFile('_qvApps/notes/data/q.png', '_qvApps/other/data/q.png');
    expect(scopeOfFileId(readFileId(meta, '_qvApps/other/data/q.png')!)).toBe(scopeIdForApp(r.author.key, 'other'));
  });
});

describe('a write followed by the end of its hub', () => {
  // A pinned host released right after an agent's write ends its hub: the
  // write must not leave its delete and keep its insert in a batch.
  it.each([
    ['before the batch tick', 0],
    ['at the batch tick, ahead of it', DEFAULT_TIMING.batchMs],
    ['after the batch tick', DEFAULT_TIMING.batchMs + 50],
  ])('ended %s, the relay holds the new text, sent as one frame before the write resolved', async (_, endAfter) => {
    const r = await rig();
    await r.files.writeFile('a.md', 'old text');
    r.clock.advance(5 * DEFAULT_TIMING.batchMs);
    const wire = readFileId(r.engine.hub().doc, 'a.md')!;
    const before = r.relay.frames.get(wire)!.length;
    // Due at the same moment as the batch tick but set up first, so it runs first.
    let ended = false;
    if (endAfter > 0) r.clock.setTimeout(() => { r.engine.stop(); ended = true; }, endAfter);
    await r.files.writeFile('a.md', 'NEW TEXT');
    expect(r.relay.frames.get(wire)!.length).toBe(before + 1);
    expect(r.relay.storedText(r.author.key, wire)).toBe('NEW TEXT');
    if (endAfter === 0) r.engine.stop();
    r.clock.advance(endAfter);
    expect(ended || endAfter === 0).toBe(true);
    expect(r.relay.storedText(r.author.key, wire)).toBe('NEW TEXT');
  });
});

describe('awaitFileText', () => {
  it(`fails after ${MAX_DOC_RETRIES} destroyed documents with its text`, async () => {
    let made = 0;
    const destroyedText = () => {
      made++;
      const doc = new Y.Doc();
      const text = doc.getText('content');
      doc.destroy();
      return text;
    };
    const hub = {
      doc: new Y.Doc(), subscribeFile: destroyedText, unsubscribeFile: () => {}, whenFileLoaded: async () => {},
      whenFileCaughtUp: async () => {}, isFileCaughtUp: () => false, whenWorkspaceLoaded: async () => {}, purgeFileLocal: async () => {},
      editFile: (_path, edit) => edit(),
    } satisfies HubFacade;
    await expect(awaitFileText(hub, 'a.md')).rejects.toThrow(keptBeingDestroyedText('a.md'));
    expect(made).toBe(MAX_DOC_RETRIES + 2);
  });
});
