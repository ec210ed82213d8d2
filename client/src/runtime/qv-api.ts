// `window.qv`, the contract app authors write against: every member over
// paths relative to the app's data folder, the granted operations over
// absolute paths, and the page integration.
import * as Y from 'yjs';
import { scopeAllows } from '../shared/apps/app-scope.ts';
import { applyDiffChunked } from '../shared/files/text-diff.ts';
import { awarenessProtocol } from './awareness-namespace.ts';
import { fromDataPath, inDataFolder, toDataPath } from './data-paths.ts';
import type { Listener } from './events.ts';
import { listing, metaView, type FileListing } from './known-files.ts';
import type { LocationState } from './page/location.ts';
import type { ShellChromeState } from './page/shell-chrome.ts';
import type { ThemeState } from './page/theme.ts';
import type { AppSyncClient } from './sync-client.ts';
import { RUNTIME_VERSION, atLeast, requireVersion } from './version.ts';

/** The members of `window.qv` that the page integration carries as they are. */
export type PageMembers = { shell: ShellChromeState; openExternal: (url: unknown) => boolean } & LocationState;

/** A copy of the bytes an app gives to writeBlob: any typed array, DataView, ArrayBuffer or Blob. */
async function bytesOf(data: unknown): Promise<Uint8Array> {
  if (data instanceof ArrayBuffer || ArrayBuffer.isView(data) || data instanceof Blob) {
    return new Uint8Array(await new Blob([data as BlobPart]).arrayBuffer());
  }
  throw new TypeError('writeBlob needs a Uint8Array, an ArrayBuffer or a Blob');
}

/** Calls cb with the text at once and whenever it differs from the last one given. */
function watchText(ytext: Y.Text, cb: (text: string) => void): () => void {
  let last: string | null = null;
  const tell = () => {
    const text = ytext.toString();
    if (text === last) return;
    last = text;
    cb(text);
  };
  tell();
  ytext.observe(tell);
  return () => ytext.unobserve(tell);
}

export function createQv(client: AppSyncClient, ready: Promise<void>, theme: ThemeState, page: PageMembers) {
  const relative = (path: string) => fromDataPath(client.dataPrefix, path);
  const known = () => client.knownFiles;
  const dataPaths = () => known().paths().filter((path) => inDataFolder(client.dataPrefix, path));

  const onPathList = (cb: () => void) => known().onPathsChanged(cb);

  function grantedFiles(): (FileListing & { mode: 'read' | 'readwrite' })[] {
    return known()
      .paths()
      .filter((path) => !path.startsWith('_qv') && scopeAllows(client.grants, path, false))
      .map((path) => ({
        ...listing(known(), path),
        mode: scopeAllows(client.grants, path, true) ? 'readwrite' : 'read',
      }));
  }

  /**
   * The file operations over one kind of path: `absolute` turns the path an
   * app gives into the workspace path (and refuses it, for the granted ones).
   * Operations that touch the workspace wait for `ready`; opening does not.
   */
  const fileOperations = (absolute: (path: string, write?: boolean) => string) => ({
    readFile: (path: string) => ready.then(() => client.readFile(absolute(path))),
    writeFile: (path: string, text: string) => ready.then(() => client.writeFile(absolute(path, true), text)),
    deleteFile: (path: string) => ready.then(() => client.deleteFile(absolute(path, true))),
    readBlob: (path: string) => ready.then(() => client.readBlob(absolute(path))),
    writeBlob: (path: string, bytes: unknown) =>
      ready.then(async () => client.writeBlob(absolute(path, true), await bytesOf(bytes))),
    watch: (path: string, cb: (text: string) => void) => watchText(client.subscribeFile(absolute(path)), cb),
    subscribeFile: (path: string) => client.subscribeFile(absolute(path)),
    subscribeFileDoc: (path: string) => client.subscribeFileDoc(absolute(path)),
    subscribeFileAwareness: (path: string) => client.subscribeFileAwareness(absolute(path)),
    unsubscribeFile: (path: string) => client.unsubscribeFile(absolute(path)),
    whenFileSynced: (path: string) => ready.then(() => client.whenFileSynced(absolute(path))),
  });

  const inData = (path: string) => toDataPath(client.dataPrefix, path);

  const qv = {
    ready,
    version: RUNTIME_VERSION,
    atLeast,
    require: requireVersion,
    get workspaceId() {
      return client.currentWorkspaceId;
    },
    get connected() {
      return client.connected;
    },
    get mode() {
      return client.sessionMode;
    },
    get theme() {
      return theme();
    },

    ...fileOperations(inData),
    listFiles: () =>
      ready.then(async () => {
        if (client.isBrokered) await client.remote.whenMetaSynced();
        return dataPaths().map((path) => ({ ...listing(known(), path), path: relative(path) }));
      }),
    files: () => dataPaths().map(relative),
    watchFiles: (cb: (paths: string[]) => void) => {
      const tell = () => cb(dataPaths().map(relative));
      if (dataPaths().length > 0) tell();
      return onPathList(tell);
    },
    fileMeta: (path: string) => metaView(known().entry(inData(path))),

    grantedFiles,
    watchGranted: (cb: (files: ReturnType<typeof grantedFiles>) => void) => {
      const tell = () => cb(grantedFiles());
      if (known().paths().length > 0) tell();
      return onPathList(tell);
    },
    granted: fileOperations((path, write = false) => {
      if (!scopeAllows(client.grants, path, write)) throw new Error(`qv.granted: "${path}" is not granted to this app`);
      return path;
    }),

    applyDiff: (ytext: Y.Text, oldText: string, newText: string) => applyDiffChunked(ytext, oldText, newText),

    Y,
    awarenessProtocol,
    user: () => client.getUser(),

    ...page,

    // Apps hear of their own files by the paths they use.
    on: (event: string, cb: Listener): (() => void) =>
      client.on(event, event === 'file-changed-externally' ? (path) => cb(relative(String(path))) : cb),
    sync: client,
  };
  return qv;
}

export type Qv = ReturnType<typeof createQv>;
