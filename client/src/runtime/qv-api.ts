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
import { openExternal } from './page/external-links.ts';
import type { LocationState } from './page/location.ts';
import type { PageEnv } from './page/page-env.ts';
import type { ShellChromeState } from './page/shell-chrome.ts';
import type { ThemeState } from './page/theme.ts';
import type { AppSyncClient } from './sync-client.ts';
import { RUNTIME_VERSION, atLeast, requireVersion } from './version.ts';

export interface PageParts {
  env: PageEnv;
  theme: ThemeState;
  chrome: ShellChromeState;
  location: LocationState;
}

export const grantRefusal = (path: string) => `qv.granted: "${path}" is not granted to this app`;

async function bytesOf(data: unknown): Promise<Uint8Array> {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (typeof Blob !== 'undefined' && data instanceof Blob) return new Uint8Array(await data.arrayBuffer());
  throw new TypeError('writeBlob needs a Uint8Array, an ArrayBuffer or a Blob');
}

/** Calls cb with the text at once and whenever it differs from the last one given. */
function watchText(ytext: Y.Text, cb: (text: string) => void): () => void {
  let last = ytext.toString();
  cb(last);
  const observer = () => {
    const next = ytext.toString();
    if (next === last) return;
    last = next;
    cb(next);
  };
  ytext.observe(observer);
  return () => ytext.unobserve(observer);
}

export function createQv(client: AppSyncClient, ready: Promise<void>, page: PageParts) {
  const data = (path: string) => toDataPath(client.dataPrefix, path);
  const relative = (path: string) => fromDataPath(client.dataPrefix, path);
  const known = () => client.knownFiles;
  const dataPaths = () => known().paths().filter((path) => inDataFolder(client.dataPrefix, path));
  const afterReady = <T>(run: () => T | Promise<T>): Promise<T> => ready.then(run);

  const onPathList = (cb: () => void) => known().onPathsChanged(cb);

  function grantedFiles(): (FileListing & { mode: 'read' | 'readwrite' })[] {
    if (client.grants.length === 0) return [];
    return known()
      .paths()
      .filter((path) => !path.startsWith('_qv') && scopeAllows(client.grants, path, false))
      .map((path) => ({
        ...listing(known(), path),
        mode: scopeAllows(client.grants, path, true) ? 'readwrite' : 'read',
      }));
  }

  function checkGrant(path: string, write: boolean): void {
    if (!scopeAllows(client.grants, path, write)) throw new Error(grantRefusal(path));
  }
  const grantedNow = <A extends unknown[], R>(write: boolean, run: (path: string, ...rest: A) => R) =>
    (path: string, ...rest: A): R => {
      checkGrant(path, write);
      return run(path, ...rest);
    };
  const grantedAfterReady = <A extends unknown[], R>(write: boolean, run: (path: string, ...rest: A) => Promise<R>) =>
    (path: string, ...rest: A): Promise<R> =>
      afterReady(() => {
        checkGrant(path, write);
        return run(path, ...rest);
      });

  const watchAbsolute = (path: string, cb: (text: string) => void) => watchText(client.subscribeFile(path), cb);

  const qv = {
    ready,
    version: RUNTIME_VERSION,
    atLeast: (v: string) => atLeast(v),
    require: (v: string) => requireVersion(v),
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
      return page.theme.current;
    },
    shell: {
      get chrome() {
        return page.chrome.current;
      },
      onChrome: (cb: Parameters<ShellChromeState['onChrome']>[0]) => page.chrome.onChrome(cb),
      open: () => page.chrome.open(),
      nudge: (inset: unknown) => page.chrome.nudge(inset),
    },

    readFile: (path: string) => afterReady(() => client.readFile(data(path))),
    writeFile: (path: string, text: string) => afterReady(() => client.writeFile(data(path), text)),
    deleteFile: (path: string) => afterReady(() => client.deleteFile(data(path))),
    listFiles: () =>
      afterReady(async () => {
        if (client.isBrokered) await client.remote.whenMetaSynced();
        return dataPaths().map((path) => ({ ...listing(known(), path), path: relative(path) }));
      }),
    watch: (path: string, cb: (text: string) => void) => watchAbsolute(data(path), cb),
    files: () => dataPaths().map(relative),
    watchFiles: (cb: (paths: string[]) => void) => {
      const tell = () => cb(dataPaths().map(relative));
      if (dataPaths().length > 0) tell();
      return onPathList(tell);
    },
    fileMeta: (path: string) => metaView(known().entry(data(path))),
    readBlob: (path: string) => afterReady(() => client.readBlob(data(path))),
    writeBlob: (path: string, bytes: unknown) =>
      afterReady(async () => client.writeBlob(data(path), await bytesOf(bytes))),

    grantedFiles,
    watchGranted: (cb: (files: ReturnType<typeof grantedFiles>) => void) => {
      const tell = () => cb(grantedFiles());
      if (known().paths().length > 0) tell();
      return onPathList(tell);
    },
    granted: {
      readFile: grantedAfterReady(false, (path: string) => client.readFile(path)),
      writeFile: grantedAfterReady(true, (path: string, text: string) => client.writeFile(path, text)),
      deleteFile: grantedAfterReady(true, (path: string) => client.deleteFile(path)),
      subscribeFile: grantedNow(false, (path: string) => client.subscribeFile(path)),
      subscribeFileDoc: grantedNow(false, (path: string) => client.subscribeFileDoc(path)),
      subscribeFileAwareness: grantedNow(false, (path: string) => client.subscribeFileAwareness(path)),
      whenFileSynced: grantedAfterReady(false, (path: string) => client.whenFileSynced(path)),
      unsubscribeFile: grantedNow(false, (path: string) => client.unsubscribeFile(path)),
      watch: grantedNow(false, (path: string, cb: (text: string) => void) => watchAbsolute(path, cb)),
      readBlob: grantedAfterReady(false, (path: string) => client.readBlob(path)),
      writeBlob: grantedAfterReady(true, async (path: string, bytes: unknown) => client.writeBlob(path, await bytesOf(bytes))),
    },

    subscribeFile: (path: string) => client.subscribeFile(data(path)),
    subscribeFileDoc: (path: string) => client.subscribeFileDoc(data(path)),
    subscribeFileAwareness: (path: string) => client.subscribeFileAwareness(data(path)),
    unsubscribeFile: (path: string) => client.unsubscribeFile(data(path)),
    whenFileSynced: (path: string) => afterReady(() => client.whenFileSynced(data(path))),
    applyDiff: (ytext: Y.Text, oldText: string, newText: string) => applyDiffChunked(ytext, oldText, newText),

    Y,
    awarenessProtocol,
    user: () => client.getUser(),

    setLocation: (path: string, opts?: { push?: boolean }) => page.location.setLocation(path, opts),
    onLocation: (cb: (path: string) => void) => page.location.onLocation(cb),
    openExternal: (url: string) => openExternal(page.env, url),

    on: (event: string, cb: Listener): (() => void) => {
      if (event === 'theme-changed') return page.theme.on(cb);
      if (event === 'file-changed-externally') {
        return client.on(event, (path) => cb(relative(String(path))));
      }
      return client.on(event, cb);
    },
    sync: client,
  };
  return qv;
}

export type Qv = ReturnType<typeof createQv>;
