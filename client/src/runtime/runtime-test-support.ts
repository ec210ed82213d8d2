// A stand-in for the shell around an app frame: a parent window that records
// what the page posts to it and can post back with itself as the source.
import * as Y from 'yjs';
import { Awareness, applyAwarenessUpdate } from 'y-protocols/awareness';
import {
  FILE_AWARENESS, FILE_SUB, FILE_SYNC, decodeFrame, decodeSyncMessage, encodeFileSync, encodeMetaSync,
  syncStep1, syncStep2, syncUpdate, toBytes,
} from '../shared/frame-protocol/index.ts';
import type { PageEnv } from './page/page-env.ts';

export interface FakeParent {
  env: PageEnv;
  posted: Record<string, unknown>[];
  /** Delivers a message to the page as if the shell had posted it. */
  deliver(message: unknown): void;
  ofType(type: string): Record<string, unknown>[];
}

export function fakeParent(win: Window = window): FakeParent {
  const posted: Record<string, unknown>[] = [];
  const parent = {
    postMessage: (message: Record<string, unknown>) => posted.push(message),
  } as unknown as Window;
  return {
    env: { window: win, parent },
    posted,
    deliver: (message) => win.dispatchEvent(new MessageEvent('message', { data: message, source: parent as never })),
    ofType: (type) => posted.filter((m) => m.type === type),
  };
}

export const tick = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms));

export async function until<T>(check: () => T, what: string, timeoutMs = 3000): Promise<NonNullable<T>> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) return value as NonNullable<T>;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await tick(5);
  }
}

/**
 * A small broker on the shell's side of the frame protocol: it answers the
 * handshake, mirrors a meta document, serves file documents (holding each
 * answer back for `answerDelayMs`, as a hub that is still syncing would),
 * applies the frame's writes and answers remote calls from a table.
 */
export class FakeBroker {
  readonly meta = new Y.Doc();
  readonly files = new Map<string, Y.Doc>();
  readonly awareness = new Map<string, Awareness>();
  readonly frames: { type: number; path?: string }[] = [];
  readonly shell: FakeParent;
  answerDelayMs = 0;
  private mirroring = false;
  rpc: (message: Record<string, unknown>) => Record<string, unknown> | Promise<Record<string, unknown>> = () => ({ ok: true });
  config: Record<string, unknown> = {
    type: 'qv-sync-config', workspaceId: 'ws-1', transport: 'broker', dataPrefix: '_qvApps/notes/data/',
    grants: [{ kind: 'shared', mode: 'read' }], mode: 'live', user: { id: 'u1', name: 'Ada', image: null },
  };

  constructor(win: Window = window) {
    this.shell = fakeParent(win);
    const record = this.shell.posted.push.bind(this.shell.posted);
    this.shell.posted.push = (...messages) => {
      for (const message of messages) setTimeout(() => void this.receive(message), 0);
      return record(...messages);
    };
  }

  file(path: string): Y.Doc {
    let doc = this.files.get(path);
    if (!doc) {
      this.files.set(path, (doc = new Y.Doc()));
      doc.on('update', (update: Uint8Array, origin: unknown) => {
        if (origin !== this) this.send(encodeFileSync(path, syncUpdate(update)));
      });
    }
    return doc;
  }

  text(path: string): string {
    return this.file(path).getText('content').toString();
  }

  send(frame: Uint8Array): void {
    this.shell.deliver({ type: 'qv-sync-frame', data: frame });
  }

  private async receive(message: Record<string, unknown>): Promise<void> {
    if (message.type === 'qv-sync-ready') {
      this.shell.deliver(this.config);
      if (this.mirroring) return;
      this.mirroring = true;
      this.meta.on('update', (update: Uint8Array) => this.send(encodeMetaSync(syncUpdate(update))));
      this.send(encodeMetaSync(syncStep1(Y.encodeStateVector(this.meta))));
      this.send(encodeMetaSync(syncUpdate(Y.encodeStateAsUpdate(this.meta))));
    } else if (message.type === 'qv-rpc') {
      const answer = await this.rpc(message);
      this.shell.deliver({ type: 'qv-rpc-result', id: message.id, ...answer });
    } else if (message.type === 'qv-sync-frame') {
      this.frame(toBytes(message.data)!);
    }
  }

  private frame(bytes: Uint8Array): void {
    const frame = decodeFrame(bytes) as { type: number; path: string; sync?: Uint8Array; stateVector?: Uint8Array; update?: Uint8Array };
    this.frames.push({ type: frame.type, path: frame.path });
    if (frame.type === FILE_SUB) {
      const doc = this.file(frame.path);
      setTimeout(() => {
        this.send(encodeFileSync(frame.path, syncStep1(Y.encodeStateVector(doc))));
        this.send(encodeFileSync(frame.path, syncStep2(Y.encodeStateAsUpdate(doc, frame.stateVector))));
      }, this.answerDelayMs);
    } else if (frame.type === FILE_SYNC) {
      const { kind, payload } = decodeSyncMessage(frame.sync!);
      const doc = this.file(frame.path);
      if (kind === 0) this.send(encodeFileSync(frame.path, syncStep2(Y.encodeStateAsUpdate(doc, payload))));
      else Y.applyUpdate(doc, payload, this);
    } else if (frame.type === FILE_AWARENESS) {
      let awareness = this.awareness.get(frame.path);
      if (!awareness) this.awareness.set(frame.path, (awareness = new Awareness(this.file(frame.path))));
      applyAwarenessUpdate(awareness, frame.update!, this);
    }
  }
}
