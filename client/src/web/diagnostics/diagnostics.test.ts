// The diagnostics' actions over an in-memory hub built from real Yjs
// documents: what it logs, and the files it must never touch.
import * as Y from 'yjs';
import { describe, expect, it } from 'vitest';
import { fileMetaMap, patchFileMeta } from '../../shared/files/workspace-meta.ts';
import { BLOB_NOT_SUBSCRIBED, BLOB_NO_TEXT, NOT_A_FILE, PROGRAM_FILE, defaultPath, insertMarker, runFullTest, subscribe, type DiagnosticsEnv, type DiagnosticsHub } from './diagnostics.ts';
import type { LogLevel } from './operatorLog.ts';

function memoryHub(files: Record<string, { text?: string; kind?: string; blobHash?: string }>) {
  const doc = new Y.Doc();
  const texts = new Map<string, Y.Text>();
  const subscribed: string[] = [];
  for (const [path, f] of Object.entries(files)) {
    patchFileMeta(doc, path, { fileId: `id-${path}`, ...(f.kind ? { kind: f.kind } : {}), ...(f.blobHash ? { blobHash: f.blobHash } : {}) });
  }
  const hub: DiagnosticsHub = {
    connected: true, peers: [], doc, awareness: { clientID: 7 },
    getFilePaths: () => [...fileMetaMap(doc).keys()],
    subscribeFile(path) {
      subscribed.push(path);
      let text = texts.get(path);
      if (!text) {
        text = new Y.Doc().getText('content');
        text.insert(0, files[path]?.text ?? '');
        texts.set(path, text);
      }
      return text;
    },
    unsubscribeFile: () => {},
    getFileText: (path) => texts.get(path),
  };
  return { hub, subscribed, texts };
}

function environment(hub: DiagnosticsHub, disk: Map<string, string> | null) {
  const lines: { level: LogLevel; text: string }[] = [];
  const waits: (() => void)[] = [];
  const env: DiagnosticsEnv = {
    hub, isLocal: false, platform: 'desktop',
    readDisk: disk ? async (p) => disk.get(p) ?? null : null,
    log: (level, text) => lines.push({ level, text }),
    wait: async () => waits.forEach((w) => w()),
  };
  return { env, lines, onWait: (w: () => void) => waits.push(w), texts: () => lines.map((l) => `${l.level}: ${l.text}`) };
}

describe('sync diagnostics', () => {
  it('follows a text file to disk: match, edit applied, edit on disk', async () => {
    const { hub, texts } = memoryHub({ 'notes/a.md': { text: 'hello' } });
    const disk = new Map([['notes/a.md', 'hello']]);
    const t = environment(hub, disk);
    // The mirror writes whatever the document holds once the test waits.
    t.onWait(() => disk.set('notes/a.md', texts.get('notes/a.md')?.toString() ?? ''));
    expect(await runFullTest(t.env, 'notes/a.md')).toBe(true);
    const out = t.texts();
    expect(out).toContain('ok: Disk matches doc (5 chars)');
    expect(out).toContain('ok: Content stable at 5 chars');
    expect(out.some((l) => /^ok: Edit applied locally \(\d+ chars\)$/.test(l))).toBe(true);
    expect(out).toContain('ok: Edit propagated to disk');
    expect(out.at(-1)).toBe('info: === Test complete ===');
    expect(texts.get('notes/a.md')!.toString()).toMatch(/^hello\n\[diag-test-\d+\]$/);
  });

  it.each([
    ['a file the mirror has not written', new Map<string, string>(), 'warn: Disk file not found', 'warn: Edit NOT yet on disk after 2s'],
    ['a disk copy that differs', new Map([['a.md', 'old']]), 'error: Disk/doc MISMATCH: doc=5 disk=3', 'warn: Edit NOT yet on disk after 2s'],
  ])('reports %s', async (_what, disk, step2, step3) => {
    const { hub } = memoryHub({ 'a.md': { text: 'hello' } });
    const t = environment(hub, disk);
    await runFullTest(t.env, 'a.md');
    expect(t.texts()).toContain(step2);
    expect(t.texts()).toContain(step3);
  });

  it('without a disk skips the comparison and the disk half of the edit', async () => {
    const { hub } = memoryHub({ 'a.md': { text: 'x' } });
    const t = environment(hub, null);
    await runFullTest(t.env, 'a.md');
    expect(t.texts().some((l) => /Disk|disk/.test(l) && !l.startsWith('info: platform'))).toBe(false);
  });

  it('never subscribes or edits a blob, by path or by its meta kind', async () => {
    const { hub, subscribed, texts } = memoryHub({ 'img/logo.png': { blobHash: 'abc' }, 'data.bin.txt': { kind: 'blob' } });
    const t = environment(hub, new Map([['img/logo.png', '…']]));
    expect(await runFullTest(t.env, 'img/logo.png')).toBe(false);
    expect(await runFullTest(t.env, 'data.bin.txt')).toBe(false);
    expect(subscribe(t.env, 'img/logo.png')).toBe(false);
    insertMarker(t.env, 'data.bin.txt');
    expect([subscribed, texts.size]).toEqual([[], 0]);
    expect(t.texts()).toEqual(expect.arrayContaining([
      'ok: meta blobHash: abc', 'ok: Present on disk', 'warn: meta blobHash: (none recorded)', 'warn: Not on disk yet (blob mirror pending/failed)',
      'info: === Test complete (blob) ===', `warn: ${BLOB_NOT_SUBSCRIBED}`, `warn: ${BLOB_NO_TEXT}`,
    ]));
  });

  it('never creates a file from a typed path', async () => {
    const { hub, subscribed } = memoryHub({ 'a.md': { text: 'x' } });
    const t = environment(hub, null);
    await runFullTest(t.env, 'typo/new.md');
    expect(subscribed).toEqual([]);
    expect(hub.getFilePaths()).toEqual(['a.md']);
    expect(t.texts()).toContain(`error: ${NOT_A_FILE('typo/new.md')}`);
  });

  it.each(['_qv/settings.json', '_qvApps/notes/index.md', '_qv'])('reads %s but writes no marker into it', async (path) => {
    const { hub, texts } = memoryHub({ [path]: { text: 'own' } });
    const t = environment(hub, null);
    expect(await runFullTest(t.env, path)).toBe(true);
    insertMarker(t.env, path);
    expect(texts.get(path)!.toString()).toBe('own');
    expect(t.texts().filter((l) => l === `warn: ${PROGRAM_FILE}`)).toHaveLength(2);
  });

  it('chooses the first path outside the program files', () => {
    expect(defaultPath(['_qv/a', 'notes/b.md'])).toBe('notes/b.md');
    expect(defaultPath(['_qv/a'])).toBe('_qv/a');
    expect(defaultPath([])).toBeNull();
  });
});
