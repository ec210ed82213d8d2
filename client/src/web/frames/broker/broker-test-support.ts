// A stand-in app frame for the broker tests: it posts window messages the
// way the runtime does and keeps its own copies of the file documents and of
// the file list it is sent.
import * as Y from 'yjs';
import {
  FILE_SYNC, SYNC, SYNC_STEP1, decodeFrame, decodeSyncMessage, encodeFileSub, encodeFileSync, encodeFileUnsub,
  syncStep2, syncUpdate, type DecodedFrame,
} from '../../../shared/frame-protocol/frames.ts';
import { MSG_SYNC_FRAME, MSG_SYNC_READY, toBytes } from '../../../shared/frame-protocol/messages.ts';
import type { PageEnv } from '../../../runtime/page/page-env.ts';
import { AppSyncClient } from '../../../runtime/sync-client.ts';
import type { FrameWindow, MessageSource } from './AppFrameBroker.ts';

export interface Posted {
  message: Record<string, unknown>;
  targetOrigin: string;
}

/** The page's window as the broker sees it: a target its messages arrive at. */
export function messageTarget(): MessageSource & { dispatch(data: unknown, source: unknown, origin: string): void } {
  const target = new EventTarget();
  return {
    addEventListener: (type, listener) => target.addEventListener(type, listener as EventListener),
    removeEventListener: (type, listener) => target.removeEventListener(type, listener as EventListener),
    dispatch(data, source, origin) {
      target.dispatchEvent(Object.assign(new Event('message'), { data, source, origin }));
    },
  };
}

export class TestFrame implements FrameWindow {
  readonly posted: Posted[] = [];
  readonly docs = new Map<string, Y.Doc>();
  meta = new Y.Doc();
  private readonly target: ReturnType<typeof messageTarget>;
  readonly origin: string;

  constructor(target: ReturnType<typeof messageTarget>, origin = 'qvapp://test') {
    this.target = target;
    this.origin = origin;
  }

  /** Shell → frame: recorded, and sync frames applied to the frame's copies. */
  postMessage(message: unknown, targetOrigin: string): void {
    const m = message as Record<string, unknown>;
    this.posted.push({ message: m, targetOrigin });
    if (m.type !== MSG_SYNC_FRAME) return;
    const frame = decodeFrame(toBytes(m.data)!);
    if (frame.type === SYNC && 'sync' in frame) {
      const { kind, payload } = decodeSyncMessage(frame.sync);
      if (kind !== SYNC_STEP1) Y.applyUpdate(this.meta, payload, 'remote');
    }
    if (frame.type === FILE_SYNC && 'sync' in frame) {
      const doc = this.docs.get(frame.path);
      if (!doc) return;
      const { kind, payload } = decodeSyncMessage(frame.sync);
      if (kind === SYNC_STEP1) queueMicrotask(() => this.sendFrame(encodeFileSync(frame.path, syncStep2(Y.encodeStateAsUpdate(doc, payload)))));
      else Y.applyUpdate(doc, payload, 'remote');
    }
  }

  /** Frame → shell, from this frame (or posing as another source). */
  send(data: unknown, { source = this as unknown, origin = this.origin } = {}): void {
    this.target.dispatch(data, source, origin);
  }

  sendFrame(bytes: Uint8Array, options?: { source?: unknown; origin?: string }): void {
    this.send({ type: MSG_SYNC_FRAME, data: bytes }, options);
  }

  /** The handshake's ask; `page` marks one page load. */
  ready(page?: number): void {
    this.send(page === undefined ? { type: MSG_SYNC_READY } : { type: MSG_SYNC_READY, page });
  }

  /** The page loads anew: it knows nothing until it asks again. */
  reload(page: number): void {
    this.meta = new Y.Doc();
    this.docs.clear();
    this.posted.length = 0;
    this.ready(page);
  }

  /** Opens the file as the runtime does: local edits go out as updates. */
  subscribe(path: string): Y.Text {
    let doc = this.docs.get(path);
    if (!doc) {
      doc = new Y.Doc();
      this.docs.set(path, doc);
      doc.on('update', (update: Uint8Array, origin: unknown) => {
        if (origin !== 'remote') this.sendFrame(encodeFileSync(path, syncUpdate(update)));
      });
    }
    this.sendFrame(encodeFileSub(path, Y.encodeStateVector(doc)));
    return doc.getText('content');
  }

  unsubscribe(path: string): void {
    this.sendFrame(encodeFileUnsub(path));
  }

  text(path: string): string {
    return this.docs.get(path)?.getText('content').toString() ?? '';
  }

  messagesOf(type: string): Record<string, unknown>[] {
    return this.posted.map((p) => p.message).filter((m) => m.type === type);
  }

  frames(): DecodedFrame[] {
    return this.messagesOf(MSG_SYNC_FRAME).map((m) => decodeFrame(toBytes(m.data)!));
  }

  framesFor(path: string): DecodedFrame[] {
    return this.frames().filter((f) => 'path' in f && f.path === path);
  }

  metaPaths(): string[] {
    return [...this.meta.getMap('fileMeta').keys()].sort();
  }
}

/**
 * The real app runtime's sync client in a stand-in frame: its posts reach the
 * broker's message target as the frame's, and the broker's posts reach the
 * runtime as its parent's, each copied and delivered later as a window
 * message is.
 */
export function framedRuntime(target: ReturnType<typeof messageTarget>, origin = 'qvapp://test'): { frame: FrameWindow; client: AppSyncClient } {
  const page = Object.assign(new EventTarget(), { location: { hostname: 'test', search: '', href: `${origin}/`, origin } });
  const deliver = (to: () => void) => setTimeout(to, 0);
  const frame: FrameWindow = {
    postMessage: (message) => {
      const data = structuredClone(message);
      deliver(() => page.dispatchEvent(Object.assign(new Event('message'), { data, source: shell })));
    },
  };
  const shell = {
    postMessage: (message: unknown) => {
      const data = structuredClone(message);
      deliver(() => target.dispatch(data, frame, origin));
    },
  };
  const env: PageEnv = { window: page as unknown as Window, parent: shell as unknown as Window };
  const client = new AppSyncClient({ serverUrl: 'https://service.test', sidecarUrl: 'http://127.0.0.1:9' }, { env });
  return { frame, client };
}
