// A minimal relay client for the self-test: one socket, one document per wire
// id, every local edit sent at once as one signed, sealed update, and every
// DELIVER counted by what became of it.
import * as Y from 'yjs';
import { applyE2eeDeliver, e2eeUpdateCipher, type DeliverOutcome } from '../../shared/crypto/frames.ts';
import { generateIdentity, type Identity } from '../../shared/crypto/identity.ts';
import {
  E2EE_KIND_UPDATE_SIGNED, MSG_E2EE_DELIVER, MSG_E2EE_NACK, MSG_E2EE_SNAPSHOT_REQ, MSG_E2EE_SYNCED,
  encodeE2eeSub, encodeE2eeSubmit, readE2eeNack, readE2eeSnapshotReq, readE2eeSynced, readMessageType,
} from '../../shared/protocol/relay-messages.ts';

export interface RelaySocket {
  binaryType: string;
  readyState: number;
  send(data: Uint8Array): void;
  close(): void;
  onopen: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
}

export type RelaySocketFactory = (url: string) => RelaySocket;

export const browserSocket: RelaySocketFactory = (url) => new WebSocket(url) as unknown as RelaySocket;

export interface VerifyClientOptions {
  wsUrl: string;
  key: Uint8Array;
  author?: Identity;
  trustedSignKeys?: Set<string>;
  socket?: RelaySocketFactory;
}

const OPEN = 1;
const REMEMBERED_SENDS = 64;

export class VerifyClient {
  readonly author: Identity;
  readonly sent: Uint8Array[] = [];
  readonly outcomes: DeliverOutcome[] = [];
  applied = 0;
  decryptFailures = 0;
  verifyFailures = 0;
  readonly appliedSeq = new Map<string, number>();
  readonly nacks: { wireId: string; reason: number }[] = [];
  readonly snapshotRequests: string[] = [];
  readonly synced = new Set<string>();
  readonly whenOpen: Promise<void>;
  private docs = new Map<string, Y.Doc>();
  private socket: RelaySocket;
  private key: Uint8Array;
  private trusted?: Set<string>;
  private incoming: Promise<void> = Promise.resolve();

  constructor(options: VerifyClientOptions) {
    this.key = options.key;
    this.author = options.author ?? generateIdentity();
    this.trusted = options.trustedSignKeys;
    this.socket = (options.socket ?? browserSocket)(options.wsUrl);
    this.socket.binaryType = 'arraybuffer';
    this.whenOpen = new Promise((resolve, reject) => {
      this.socket.onopen = () => resolve();
      this.socket.onerror = () => reject(new Error('WebSocket error'));
    });
    // A check that never waits for the socket must not leave a rejection unheard.
    this.whenOpen.catch(() => {});
    this.socket.onmessage = (event) => this.receive(toBytes(event.data));
  }

  get isOpen(): boolean {
    return this.socket.readyState === OPEN;
  }

  doc(wireId: string): Y.Doc {
    let doc = this.docs.get(wireId);
    if (doc) return doc;
    doc = new Y.Doc();
    doc.on('update', (update: Uint8Array, origin: unknown) => {
      if (origin === 'remote' || !this.isOpen) return;
      const cipher = e2eeUpdateCipher(this.key, wireId, update, this.author);
      this.sendRaw(encodeE2eeSubmit(wireId, E2EE_KIND_UPDATE_SIGNED, cipher));
    });
    this.docs.set(wireId, doc);
    return doc;
  }

  subscribe(wireId: string): void {
    this.doc(wireId);
    if (this.isOpen) this.sendRaw(encodeE2eeSub(wireId, this.appliedSeq.get(wireId) ?? 0));
  }

  text(wireId: string): string {
    return this.docs.get(wireId)?.getText('content').toString() ?? '';
  }

  sendRaw(bytes: Uint8Array): void {
    this.sent.push(bytes);
    if (this.sent.length > REMEMBERED_SENDS) this.sent.shift();
    this.socket.send(bytes);
  }

  close(): void {
    try {
      this.socket.close();
    } catch {
      // already gone
    }
    for (const doc of this.docs.values()) doc.destroy();
    this.docs.clear();
  }

  private receive(message: Uint8Array): void {
    let type: number;
    try {
      type = readMessageType(message);
    } catch {
      return;
    }
    if (type === MSG_E2EE_DELIVER) {
      // Frames apply in arrival order even though applying may wait on a roster.
      this.incoming = this.incoming.then(() => this.applyDeliver(message));
    } else if (type === MSG_E2EE_NACK) {
      const { fileId, reason } = readE2eeNack(message);
      this.nacks.push({ wireId: fileId, reason });
    } else if (type === MSG_E2EE_SNAPSHOT_REQ) {
      this.snapshotRequests.push(readE2eeSnapshotReq(message).fileId);
    } else if (type === MSG_E2EE_SYNCED) {
      this.synced.add(readE2eeSynced(message).fileId);
    }
  }

  private async applyDeliver(message: Uint8Array): Promise<void> {
    let outcome: DeliverOutcome;
    try {
      outcome = await applyE2eeDeliver(this.key, message, (wireId) => this.docs.get(wireId), this.trusted ? { key: this.key, trustedSignKeys: this.trusted } : undefined);
    } catch {
      return;
    }
    this.outcomes.push(outcome);
    if (outcome.status === 'applied') {
      this.applied++;
      this.appliedSeq.set(outcome.fileId, Math.max(outcome.seq, this.appliedSeq.get(outcome.fileId) ?? 0));
    } else if (outcome.status === 'decrypt-failed') this.decryptFailures++;
    else if (outcome.status === 'verify-failed') this.verifyFailures++;
  }
}

function toBytes(data: unknown): Uint8Array {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return new Uint8Array(0);
}
