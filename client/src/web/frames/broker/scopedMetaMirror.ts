// The file list a frame sees: a document of its own that copies, from the
// workspace's meta document, only the entries the frame's scopes can read and
// only the fields the runtime uses. File ids, hashes and every other path
// never leave the page.
import * as Y from 'yjs';
import { scopeAllows, type AppScope } from '../../../shared/apps/app-scope.ts';
import { FILE_META_KEY, fileMetaMap } from '../../../shared/files/workspace-meta.ts';

/** What a frame needs of an entry: size, version and the blob mark. */
const MIRRORED_FIELDS = ['sizeBytes', 'version', 'kind'] as const;

export class ScopedMetaMirror {
  /** The frame's copy; its updates are what the frame receives. */
  readonly doc = new Y.Doc();
  private readonly source: Y.Doc;
  private readonly scopes: readonly AppScope[];
  private readonly observer: (events: Y.YEvent<Y.AbstractType<unknown>>[]) => void;

  constructor(source: Y.Doc, scopes: readonly AppScope[]) {
    this.source = source;
    this.scopes = scopes;
    this.doc.transact(() => {
      for (const path of fileMetaMap(source).keys()) this.copy(path);
    });
    this.observer = (events) => {
      const touched = new Set<string>();
      for (const event of events) {
        if (event.target === fileMetaMap(source)) for (const key of event.changes.keys.keys()) touched.add(key);
        else if (typeof event.path[0] === 'string') touched.add(event.path[0]);
      }
      this.doc.transact(() => {
        for (const path of touched) this.copy(path);
      });
    };
    fileMetaMap(source).observeDeep(this.observer);
  }

  readable(path: string): boolean {
    return scopeAllows(this.scopes, path, false);
  }

  private copy(path: string): void {
    const target = this.doc.getMap<Y.Map<unknown>>(FILE_META_KEY);
    const entry = fileMetaMap(this.source).get(path);
    if (!(entry instanceof Y.Map) || !this.readable(path)) {
      if (target.has(path)) target.delete(path);
      return;
    }
    let mirrored = target.get(path);
    if (!(mirrored instanceof Y.Map)) {
      mirrored = new Y.Map<unknown>();
      target.set(path, mirrored);
    }
    const blob = entry.get('kind') === 'blob' || Boolean(entry.get('blobHash'));
    for (const name of MIRRORED_FIELDS) {
      const value = entry.get(name);
      const kept = name === 'kind' ? (blob ? 'blob' : undefined) : typeof value === 'number' ? value : undefined;
      if (kept === undefined) {
        if (mirrored.has(name)) mirrored.delete(name);
      } else if (mirrored.get(name) !== kept) {
        mirrored.set(name, kept);
      }
    }
  }

  dispose(): void {
    fileMetaMap(this.source).unobserveDeep(this.observer);
    this.doc.destroy();
  }
}
