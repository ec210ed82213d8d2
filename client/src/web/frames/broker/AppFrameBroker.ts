// The shell's end of one app frame's channel: it answers the runtime's
// handshake, mirrors the file list the frame may see, connects the file
// documents the frame subscribes with the hub's, and checks every
// subscription, write, presence update and remote call against the frame's
// scopes. Anything it cannot read or may not do is dropped without a reply.
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';
import { scopeAllows, type AppScope } from '../../../shared/apps/app-scope.ts';
import { isBlobPath } from '../../../shared/files/blob-paths.ts';
import { fileMetaMap, readFileId } from '../../../shared/files/workspace-meta.ts';
import {
  FILE_AWARENESS, FILE_SUB, FILE_SYNC, FILE_UNSUB, SYNC_STEP1, decodeFrame, decodeSyncMessage,
  encodeFileAwareness, encodeFileExternal, encodeFileSync, encodeMetaSync, syncStep1, syncStep2, syncUpdate,
  type DecodedFrame,
} from '../../../shared/frame-protocol/frames.ts';
import {
  MSG_OPEN_EXTERNAL, MSG_RPC, MSG_RPC_RESULT, MSG_SYNC_CONFIG, MSG_SYNC_FRAME, MSG_SYNC_READY, RPC_BLOBS_UNAVAILABLE,
  RPC_DELETE_FAILED, RPC_NOT_FOUND, RPC_OUT_OF_SCOPE, RPC_READ_FAILED, RPC_UNKNOWN, RPC_WRITE_FAILED, checkExternalUrl,
  exactBuffer, toBytes, type FrameTheme, type FrameUser, type RpcOutcome, type RpcResultMessage, type SessionMode, type ShellToFrameMessage,
} from '../../../shared/frame-protocol/messages.ts';
import { FramePresence, awarenessUpdateClients } from './framePresence.ts';
import { RecordedSizes } from './recordedSizes.ts';
import { ScopedMetaMirror } from './scopedMetaMirror.ts';

/** What the broker needs of the workspace's hub. */
export interface BrokerHub {
  doc: Y.Doc;
  subscribeFile(path: string): Y.Text;
  subscribeFileAwareness(path: string): awarenessProtocol.Awareness;
  onFileExternal(listener: (path: string) => void): () => void;
  /**
   * Resolves once the hub's copy of the file caught up, or at once when the
   * relay is out of reach (the local copy is then all there is); after waitMs
   * at the latest, never given Infinity. Absent means always caught up.
   */
  whenFileCaughtUp?(path: string, waitMs?: number): Promise<void>;
  /** The same for the file list; absent means always caught up. */
  whenFileListCaughtUp?(): Promise<void>;
}

/** A frame's subscription of a file with content waits for as long as the file takes to catch up. */
export const UNTIL_CAUGHT_UP = Infinity;

/** A document with nothing in it, as a sync step 2: what a file that does not exist reads as. */
const EMPTY_UPDATE = Y.encodeStateAsUpdate(new Y.Doc());

export interface FrameWindow {
  postMessage(message: unknown, targetOrigin: string): void;
}

export interface MessageSource {
  addEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
  removeEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
}

export interface AppFrameBrokerOptions {
  getFrameWindow: () => FrameWindow | null | undefined;
  hub: BrokerHub;
  workspaceId: string;
  dataPrefix: string;
  scopes: readonly AppScope[];
  grants?: AppScope[];
  performDelete: (path: string) => Promise<unknown>;
  readBlob?: (path: string) => Promise<Uint8Array | null>;
  writeBlob?: (path: string, bytes: Uint8Array) => Promise<unknown>;
  getTheme?: () => FrameTheme | undefined;
  getUser?: () => FrameUser | null | undefined;
  openExternal: (url: string) => unknown;
  /**
   * Whether a link the frame asks to open may go out: a click in the frame
   * just before, or the person's yes. Without it no link leaves.
   */
  allowExternal?: (url: string) => boolean | Promise<boolean>;
  mode?: SessionMode;
  /** When given, only messages from this origin count and replies are addressed to it. */
  expectedOrigin?: string;
  /** Where window messages arrive; the page's window by default. */
  messages?: MessageSource;
  sizeRefreshMs?: number;
}

interface WatchedFile {
  text: Y.Text;
  doc: Y.Doc;
  onUpdate: (update: Uint8Array, origin: unknown) => void;
  onDestroy: () => void;
}

interface WatchedPresence {
  presence: FramePresence;
  onUpdate: (change: { added: number[]; updated: number[]; removed: number[] }, origin: unknown) => void;
}

/**
 * The updates that integrate into a scratch document, in order. A batch that
 * goes in whole costs one scratch document; one with a bad update in it is
 * checked update by update.
 */
function wholeUpdates(updates: Uint8Array[]): Uint8Array[] {
  const scratch = new Y.Doc();
  try {
    scratch.transact(() => {
      for (const update of updates) Y.applyUpdate(scratch, update);
    });
    return updates;
  } catch {
    return updates.filter(decodesInScratch);
  } finally {
    scratch.destroy();
  }
}

/** True when the update's bytes decode and integrate into an empty document. */
function decodesInScratch(update: Uint8Array): boolean {
  const scratch = new Y.Doc();
  try {
    Y.applyUpdate(scratch, update);
    return true;
  } catch {
    return false;
  } finally {
    scratch.destroy();
  }
}

function isStateVector(bytes: Uint8Array): boolean {
  try {
    Y.decodeStateVector(bytes);
    return true;
  } catch {
    return false;
  }
}

const errorText = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

/** Starts the broker of one frame; returns its dispose function. */
export function AppFrameBroker(options: AppFrameBrokerOptions): () => void {
  const { hub, scopes } = options;
  const origin = {};
  const target = options.expectedOrigin ?? '*';
  const messages: MessageSource = options.messages ?? window;
  const files = new Map<string, WatchedFile>();
  const presences = new Map<string, WatchedPresence>();
  /** Read-only subscriptions of paths that do not exist yet: path → the frame's state vector. */
  const awaited = new Map<string, Uint8Array>();
  /** Subscriptions waiting for their file (or the file list) to catch up: path → the frame's latest state vector. */
  const pending = new Map<string, Uint8Array>();
  const sizes = new RecordedSizes({
    meta: hub.doc,
    whenCaughtUp: (path) => hub.whenFileCaughtUp?.(path) ?? Promise.resolve(),
    delayMs: options.sizeRefreshMs,
  });
  /** The frame's updates per path, waiting for the next write pass. */
  const writes = new Map<string, Uint8Array[]>();
  let writeTimer: ReturnType<typeof setTimeout> | null = null;
  let mirror: ScopedMetaMirror | null = null;
  let mirrorListener: ((update: Uint8Array) => void) | null = null;
  /** The page load the mirror was started for. */
  let mirrorPage: unknown;
  let disposed = false;

  const post = (message: ShellToFrameMessage) => {
    if (disposed) return;
    options.getFrameWindow()?.postMessage(message, target);
  };
  const sendFrame = (data: Uint8Array) => post({ type: MSG_SYNC_FRAME, data });

  const mayRead = (path: string) => scopeAllows(scopes, path, false);
  const mayWrite = (path: string) => scopeAllows(scopes, path, true);
  const isBlobEntry = (path: string) => {
    const entry = fileMetaMap(hub.doc).get(path);
    return entry instanceof Y.Map && (entry.get('kind') === 'blob' || Boolean(entry.get('blobHash')));
  };
  const isTextFile = (path: string) => !isBlobPath(path) && !isBlobEntry(path);
  /** A path the frame may only read is opened in the hub only once it exists with content. */
  const existsWithContent = (path: string) => readFileId(hub.doc, path) !== null;

  function watchFile(path: string): WatchedFile {
    const existing = files.get(path);
    if (existing && !existing.doc.isDestroyed) return existing;
    const text = hub.subscribeFile(path);
    const doc = text.doc!;
    const watched: WatchedFile = {
      text,
      doc,
      onUpdate: (update, updateOrigin) => {
        if (updateOrigin === origin) return;
        sendFrame(encodeFileSync(path, syncUpdate(update)));
        if (updateOrigin === 'disk') sendFrame(encodeFileExternal(path));
      },
      onDestroy: () => {
        // The hub closed or replaced its copy: follow the new one.
        if (files.get(path) !== watched) return;
        files.delete(path);
        queueMicrotask(() => {
          if (disposed || files.has(path)) return;
          try {
            const fresh = watchFile(path);
            sendFrame(encodeFileSync(path, syncStep1(Y.encodeStateVector(fresh.doc))));
            sendFrame(encodeFileSync(path, syncStep2(Y.encodeStateAsUpdate(fresh.doc))));
          } catch {
            // The hub cannot open it now; the frame's next write tries again.
          }
        });
      },
    };
    doc.on('update', watched.onUpdate);
    doc.on('destroy', watched.onDestroy);
    files.set(path, watched);
    return watched;
  }

  function unwatchFile(path: string): void {
    const watched = files.get(path);
    if (!watched) return;
    files.delete(path);
    watched.doc.off('update', watched.onUpdate);
    watched.doc.off('destroy', watched.onDestroy);
  }

  function answerSubscription(path: string, stateVector: Uint8Array): void {
    const { doc } = watchFile(path);
    sendFrame(encodeFileSync(path, syncStep1(Y.encodeStateVector(doc))));
    sendFrame(encodeFileSync(path, syncStep2(Y.encodeStateAsUpdate(doc, stateVector))));
  }

  function subscribe(path: string, stateVector: Uint8Array): void {
    if (!isStateVector(stateVector)) return;
    const waiting = pending.has(path);
    pending.set(path, stateVector);
    if (!waiting) void settle(path).catch(() => {});
  }

  /**
   * Answers a subscription once what it answers with is worth reading: a
   * file with content once this device's copy caught up (an app that read
   * "" and wrote would put its text beside the content still on its way); a
   * file the list does not hold once the list caught up, as "". A file that
   * appears while the list catches up waits for its own catch-up.
   */
  async function settle(path: string): Promise<void> {
    for (let listCaughtUp = false; ;) {
      if (disposed || !pending.has(path)) return;
      if (existsWithContent(path)) {
        // Opened in the hub (so it catches up) but not forwarded yet: a first
        // update of many would count as the whole file in the frame.
        hub.subscribeFile(path);
        await hub.whenFileCaughtUp?.(path, UNTIL_CAUGHT_UP);
        break;
      }
      if (listCaughtUp) break;
      await hub.whenFileListCaughtUp?.();
      listCaughtUp = true;
    }
    const stateVector = pending.get(path);
    if (disposed || !stateVector) return;
    pending.delete(path);
    if (existsWithContent(path) || mayWrite(path)) {
      answerSubscription(path, stateVector);
      return;
    }
    // Read "" now, and the content once the file appears.
    awaited.set(path, stateVector);
    sendFrame(encodeFileSync(path, syncStep2(EMPTY_UPDATE)));
  }

  function write(path: string, sync: Uint8Array): void {
    const message = decodeSyncMessage(sync);
    if (message.kind === SYNC_STEP1) {
      if (!isStateVector(message.payload)) return;
      const { doc } = watchFile(path);
      sendFrame(encodeFileSync(path, syncStep2(Y.encodeStateAsUpdate(doc, message.payload))));
      return;
    }
    const queued = writes.get(path);
    if (queued) queued.push(message.payload);
    else writes.set(path, [message.payload]);
    writeTimer ??= setTimeout(applyWrites, 0);
  }

  /**
   * The frame's updates, gathered over the messages that arrived meanwhile,
   * reach the hub's document in one transaction, and only after they
   * integrated into a scratch document: one that fails is dropped and leaves
   * the document untouched.
   */
  function applyWrites(): void {
    writeTimer = null;
    const batch = [...writes];
    writes.clear();
    for (const [path, updates] of batch) {
      const accepted = wholeUpdates(updates);
      if (accepted.length === 0) continue;
      try {
        const watched = watchFile(path);
        watched.doc.transact(() => {
          for (const update of accepted) Y.applyUpdate(watched.doc, update, origin);
        }, origin);
        sizes.request(path, watched.text);
      } catch {
        // The hub cannot take it now; dropped like any frame it cannot serve.
      }
    }
  }

  function watchPresence(path: string): WatchedPresence {
    const existing = presences.get(path);
    if (existing) return existing;
    const awareness = hub.subscribeFileAwareness(path);
    const presence = new FramePresence(awareness);
    const watched: WatchedPresence = {
      presence,
      onUpdate: ({ added, updated, removed }, updateOrigin) => {
        if (updateOrigin === origin) {
          presence.noteOwnChange(added, updated, removed);
          return;
        }
        const changed = [...added, ...updated, ...removed];
        sendFrame(encodeFileAwareness(path, awarenessProtocol.encodeAwarenessUpdate(awareness, changed)));
      },
    };
    awareness.on('update', watched.onUpdate);
    presences.set(path, watched);
    const present = [...awareness.getStates().keys()];
    if (present.length > 0) sendFrame(encodeFileAwareness(path, awarenessProtocol.encodeAwarenessUpdate(awareness, present)));
    return watched;
  }

  function unwatchPresence(path: string, removalOrigin: string): void {
    const watched = presences.get(path);
    if (!watched) return;
    presences.delete(path);
    const { awareness, controlled } = watched.presence;
    awareness.off('update', watched.onUpdate);
    if (controlled.size > 0) awarenessProtocol.removeAwarenessStates(awareness, [...controlled], removalOrigin);
  }

  function present(path: string, update: Uint8Array): void {
    if (!mayWrite(path) && !existsWithContent(path)) return;
    const ids = awarenessUpdateClients(update);
    const { presence } = watchPresence(path);
    if (!presence.mayApply(ids)) return;
    awarenessProtocol.applyAwarenessUpdate(presence.awareness, update, origin);
  }

  function handleFrame(frame: DecodedFrame): void {
    if (!('path' in frame)) return;
    const { path } = frame;
    switch (frame.type) {
      case FILE_SUB:
        if (isTextFile(path) && mayRead(path)) subscribe(path, frame.stateVector);
        return;
      case FILE_SYNC:
        if (isTextFile(path) && mayWrite(path)) write(path, frame.sync);
        return;
      case FILE_AWARENESS:
        if (isTextFile(path) && mayRead(path)) present(path, frame.update);
        return;
      case FILE_UNSUB:
        awaited.delete(path);
        pending.delete(path);
        unwatchFile(path);
        unwatchPresence(path, 'broker-unsub');
        return;
      default:
        // The file list and workspace presence are read-only for frames.
        return;
    }
  }

  // Awaited read-only subscriptions are answered once their file appears.
  const metaObserver = (events: Y.YEvent<Y.AbstractType<unknown>>[]) => {
    if (awaited.size === 0) return;
    const touched = new Set<string>();
    for (const event of events) {
      if (event.target === fileMetaMap(hub.doc)) for (const key of event.changes.keys.keys()) touched.add(key);
      else if (typeof event.path[0] === 'string') touched.add(event.path[0]);
    }
    for (const path of touched) {
      const stateVector = awaited.get(path);
      if (!stateVector || !existsWithContent(path)) continue;
      awaited.delete(path);
      if (isTextFile(path)) subscribe(path, stateVector);
    }
  };
  fileMetaMap(hub.doc).observeDeep(metaObserver);

  /**
   * The file list for a page: every load of the frame's page starts from
   * nothing and gets the whole list, then its changes; repeated asks of one
   * load share one mirror.
   */
  function startMirror(page: unknown): void {
    if (mirror && page === mirrorPage) return;
    stopMirror();
    mirrorPage = page;
    mirror = new ScopedMetaMirror(hub.doc, scopes);
    sendFrame(encodeMetaSync(syncStep1(Y.encodeStateVector(mirror.doc))));
    sendFrame(encodeMetaSync(syncUpdate(Y.encodeStateAsUpdate(mirror.doc))));
    mirrorListener = (update) => sendFrame(encodeMetaSync(syncUpdate(update)));
    mirror.doc.on('update', mirrorListener);
  }

  function stopMirror(): void {
    if (!mirror) return;
    if (mirrorListener) mirror.doc.off('update', mirrorListener);
    mirror.dispose();
    mirror = null;
  }

  function sendConfig(): void {
    const message: ShellToFrameMessage = {
      type: MSG_SYNC_CONFIG,
      workspaceId: options.workspaceId,
      transport: 'broker',
      dataPrefix: options.dataPrefix,
      grants: options.grants ?? [],
      mode: options.mode ?? 'live',
    };
    const theme = options.getTheme?.();
    if (theme) message.theme = theme;
    const user = options.getUser?.();
    if (user) message.user = user;
    post(message);
  }

  function answer(id: number, result: RpcOutcome): void {
    const message: RpcResultMessage = { type: MSG_RPC_RESULT, id, ...result };
    post(message);
  }

  async function call(method: unknown, path: unknown, data: unknown): Promise<RpcOutcome> {
    const refuse = (error: string) => ({ ok: false as const, error });
    if (typeof path !== 'string') return refuse(RPC_UNKNOWN);
    if (method === 'deleteFile') {
      if (isBlobPath(path) || !mayWrite(path)) return refuse(RPC_OUT_OF_SCOPE);
      try {
        await options.performDelete(path);
        return { ok: true };
      } catch (error) {
        return refuse(errorText(error, RPC_DELETE_FAILED));
      }
    }
    if (method === 'readBlob') {
      if (!options.readBlob) return refuse(RPC_BLOBS_UNAVAILABLE);
      if (!mayRead(path)) return refuse(RPC_OUT_OF_SCOPE);
      try {
        const bytes = await options.readBlob(path);
        return bytes ? { ok: true, result: exactBuffer(bytes) } : refuse(RPC_NOT_FOUND);
      } catch (error) {
        return refuse(errorText(error, RPC_READ_FAILED));
      }
    }
    if (method === 'writeBlob') {
      const bytes = toBytes(data);
      if (!bytes) return refuse(RPC_UNKNOWN);
      if (!options.writeBlob) return refuse(RPC_BLOBS_UNAVAILABLE);
      if (!mayWrite(path)) return refuse(RPC_OUT_OF_SCOPE);
      try {
        await options.writeBlob(path, bytes);
        return { ok: true };
      } catch (error) {
        return refuse(errorText(error, RPC_WRITE_FAILED));
      }
    }
    return refuse(RPC_UNKNOWN);
  }

  async function openLink(url: unknown): Promise<void> {
    const checked = checkExternalUrl(url);
    if (checked === null || !options.allowExternal) return;
    if (await options.allowExternal(checked)) options.openExternal(checked);
  }

  function handle(data: Record<string, unknown>): void {
    switch (data.type) {
      case MSG_OPEN_EXTERNAL:
        void openLink(data.url).catch(() => {});
        return;
      case MSG_SYNC_READY:
        sendConfig();
        startMirror(data.page);
        return;
      case MSG_SYNC_FRAME: {
        const bytes = toBytes(data.data);
        if (bytes) handleFrame(decodeFrame(bytes));
        return;
      }
      case MSG_RPC: {
        const id = data.id;
        if (typeof id !== 'number') return;
        void call(data.method, data.path, data.data).then((result) => answer(id, result));
        return;
      }
      default:
        return;
    }
  }

  const onMessage = (event: MessageEvent) => {
    if (disposed) return;
    const frame = options.getFrameWindow();
    if (!frame || event.source !== frame) return;
    if (options.expectedOrigin !== undefined && event.origin !== options.expectedOrigin) return;
    const data: unknown = event.data;
    if (typeof data !== 'object' || data === null) return;
    try {
      handle(data as Record<string, unknown>);
    } catch {
      // A message that cannot be read or served is dropped; the broker goes on.
    }
  };
  messages.addEventListener('message', onMessage);

  const stopExternal = hub.onFileExternal((path) => {
    if (files.has(path)) sendFrame(encodeFileExternal(path));
  });

  return () => {
    if (disposed) return;
    messages.removeEventListener('message', onMessage);
    stopExternal();
    if (writeTimer !== null) {
      clearTimeout(writeTimer);
      applyWrites();
    }
    sizes.flush();
    fileMetaMap(hub.doc).unobserveDeep(metaObserver);
    stopMirror();
    for (const path of [...files.keys()]) unwatchFile(path);
    for (const path of [...presences.keys()]) unwatchPresence(path, 'broker-dispose');
    awaited.clear();
    pending.clear();
    disposed = true;
  };
}

