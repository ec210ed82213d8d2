// The encryption harness: one scratch document synced through the real relay
// under a chosen key, every frame logged as the relay sees it, and every sent
// update checked for plaintext.
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';
import { applyE2eeDeliver, e2eeUpdateCipher, openPresence, sealPresence } from '../../shared/crypto/frames.ts';
import { generateIdentity, type Identity } from '../../shared/crypto/identity.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { workspaceKeyPin } from '../../shared/crypto/workspace-keys.ts';
import { ChunkAssembler } from '../../shared/protocol/chunked-transfer.ts';
import { MAX_E2EE_STORED_BYTES } from '../../shared/protocol/relay-limits.ts';
import {
  E2EE_KIND_UPDATE_SIGNED, MSG_E2EE_AWARENESS, MSG_E2EE_CHUNK, MSG_E2EE_DELIVER, encodeE2eeAwareness, encodeE2eeDeliver,
  encodeE2eeSub, encodeE2eeSubmit, isSnapshotKind, readE2eeAwareness, readE2eeChunk, readE2eeDeliver, readMessageType,
} from '../../shared/protocol/relay-messages.ts';
import { insertedRuns, plaintextLeak } from './leakCheck.ts';
import { browserSocket, type RelaySocket, type RelaySocketFactory } from './verifyClient.ts';

export const SCRATCH_WIRE_ID = '_e2ee-test/scratch.md';
export const MAX_FRAMES = 16;
const PREVIEW_BYTES = 12;
export const PEER_COLOURS = ['#e8590c', '#2f9e44', '#1971c2', '#9c36b5', '#c2255c', '#0c8599'];

export interface FrameEntry {
  id: number;
  dir: 'send' | 'recv';
  kind: 'update' | 'snapshot' | 'presence';
  seq?: number;
  bytes: number;
  hexPreview: string;
  plaintextLeak?: boolean;
  decrypted?: boolean;
}

export interface HarnessPeer {
  clientId: number;
  name: string;
  color: string;
}

export function colourFor(userId: string): string {
  let h = 0;
  for (let i = 0; i < userId.length; i++) h = (Math.imul(h, 31) + userId.charCodeAt(i)) | 0;
  return PEER_COLOURS[Math.abs(h) % PEER_COLOURS.length];
}

export function hexPreview(bytes: Uint8Array): string {
  const hex = Array.from(bytes.subarray(0, PREVIEW_BYTES), (b) => b.toString(16).padStart(2, '0')).join('');
  return bytes.length > PREVIEW_BYTES ? `${hex}…` : hex;
}

/** What identifies a key on screen: a prefix of its pin, never its own bytes. */
export async function keyFingerprintOf(key: Uint8Array): Promise<string> {
  return (await workspaceKeyPin(key)).slice(0, 8);
}

export interface HarnessOptions {
  wireId: string;
  key: Uint8Array;
  wsUrl: string;
  user: { id: string; name: string };
  socket?: RelaySocketFactory;
  onChange: () => void;
}

export class E2eeHarness {
  readonly doc = new Y.Doc();
  readonly ytext = this.doc.getText('content');
  readonly awareness = new awarenessProtocol.Awareness(this.doc);
  frames: FrameEntry[] = [];
  peers: HarnessPeer[] = [];
  connected = false;
  ready = false;
  error: string | null = null;
  keyFingerprint = '';
  private author: Identity | null = null;
  private socket: RelaySocket | null = null;
  private assembler = new ChunkAssembler(MAX_E2EE_STORED_BYTES);
  private appliedSeq = 0;
  private nextFrameId = 1;
  private pendingRuns: string[] = [];
  private incoming: Promise<void> = Promise.resolve();
  private stopped = false;
  private options: HarnessOptions;

  constructor(options: HarnessOptions) {
    this.options = options;
    this.ytext.observe((event) => {
      if (!event.transaction.local) return;
      this.pendingRuns.push(...insertedRuns(event));
    });
    this.doc.on('update', (update: Uint8Array, origin: unknown) => this.onLocalUpdate(update, origin));
    this.awareness.on('update', ({ added, updated, removed }: { added: number[]; updated: number[]; removed: number[] }, origin: unknown) => {
      if (origin !== 'remote') this.sendPresence([...added, ...updated, ...removed]);
    });
    this.awareness.on('change', () => this.updatePeers());
    void this.start();
  }

  private async start(): Promise<void> {
    await initCrypto();
    if (this.stopped) return;
    this.keyFingerprint = await keyFingerprintOf(this.options.key);
    this.author = generateIdentity();
    this.awareness.setLocalStateField('user', { name: this.options.user.name, color: colourFor(this.options.user.id) });
    const socket = (this.options.socket ?? browserSocket)(this.options.wsUrl);
    this.socket = socket;
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => {
      this.connected = true;
      socket.send(encodeE2eeSub(this.options.wireId, this.appliedSeq));
      this.sendPresence([this.doc.clientID]);
      this.changed();
    };
    socket.onerror = () => {
      this.error = 'WebSocket error';
      this.changed();
    };
    socket.onclose = () => {
      this.connected = false;
      this.changed();
    };
    socket.onmessage = (event) => {
      const data = event.data;
      if (data instanceof ArrayBuffer) this.receive(new Uint8Array(data));
      else if (ArrayBuffer.isView(data)) this.receive(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    };
    this.ready = true;
    this.changed();
  }

  private get open(): boolean {
    return !this.stopped && this.socket?.readyState === 1;
  }

  private log(entry: Omit<FrameEntry, 'id'>): void {
    this.frames = [{ id: this.nextFrameId++, ...entry }, ...this.frames].slice(0, MAX_FRAMES);
    this.changed();
  }

  private onLocalUpdate(update: Uint8Array, origin: unknown): void {
    const runs = this.pendingRuns;
    this.pendingRuns = [];
    if (origin === 'remote' || !this.open || !this.author) return;
    const cipher = e2eeUpdateCipher(this.options.key, this.options.wireId, update, this.author);
    this.socket!.send(encodeE2eeSubmit(this.options.wireId, E2EE_KIND_UPDATE_SIGNED, cipher));
    this.log({ dir: 'send', kind: 'update', bytes: cipher.length, hexPreview: hexPreview(cipher), plaintextLeak: plaintextLeak(cipher, this.ytext.toString(), runs) });
  }

  private sendPresence(clients: number[]): void {
    if (!this.open || clients.length === 0) return;
    const update = awarenessProtocol.encodeAwarenessUpdate(this.awareness, clients);
    const cipher = sealPresence(this.options.key, this.options.wireId, update);
    this.socket!.send(encodeE2eeAwareness(this.options.wireId, cipher));
    this.log({ dir: 'send', kind: 'presence', bytes: cipher.length, hexPreview: hexPreview(cipher) });
  }

  private receive(message: Uint8Array): void {
    let type: number;
    try {
      type = readMessageType(message);
    } catch {
      return;
    }
    if (type === MSG_E2EE_DELIVER) this.queueDeliver(message);
    else if (type === MSG_E2EE_CHUNK) {
      const result = this.assembler.accept(readE2eeChunk(message));
      if (result.status === 'complete') this.queueDeliver(encodeE2eeDeliver(result.fileId, result.kind, result.seq, result.ciphertext));
      else if (result.status === 'lost') {
        this.error = `chunked frame lost: ${result.reason}`;
        this.changed();
      }
    } else if (type === MSG_E2EE_AWARENESS) this.receivePresence(message);
  }

  private queueDeliver(message: Uint8Array): void {
    this.incoming = this.incoming.then(async () => {
      if (this.stopped) return;
      const { kind, seq, ciphertext } = readE2eeDeliver(message);
      const outcome = await applyE2eeDeliver(this.options.key, message, (id) => (id === this.options.wireId ? this.doc : null)).catch(() => null);
      const applied = outcome?.status === 'applied';
      if (applied) this.appliedSeq = Math.max(this.appliedSeq, seq);
      this.log({ dir: 'recv', kind: isSnapshotKind(kind) ? 'snapshot' : 'update', seq, bytes: ciphertext.length, hexPreview: hexPreview(ciphertext), decrypted: applied });
    });
  }

  private receivePresence(message: Uint8Array): void {
    let ciphertext: Uint8Array;
    try {
      ciphertext = readE2eeAwareness(message).ciphertext;
    } catch {
      return;
    }
    // The callbacks run only for presence that decrypted.
    let reached = false;
    const mine = (id: string) => id === this.options.wireId;
    openPresence(this.options.key, message, (id) => {
      reached = mine(id);
      return reached ? this.awareness : null;
    }, (id) => {
      reached = mine(id);
    });
    this.log({ dir: 'recv', kind: 'presence', bytes: ciphertext.length, hexPreview: hexPreview(ciphertext), decrypted: reached });
  }

  private updatePeers(): void {
    const peers: HarnessPeer[] = [];
    this.awareness.getStates().forEach((state, clientId) => {
      if (clientId === this.doc.clientID || !state.user) return;
      peers.push({ clientId, name: state.user.name ?? '?', color: state.user.color ?? '#888' });
    });
    this.peers = peers;
    this.changed();
  }

  private changed(): void {
    if (!this.stopped) this.options.onChange();
  }

  destroy(): void {
    this.stopped = true;
    awarenessProtocol.removeAwarenessStates(this.awareness, [this.doc.clientID], 'local');
    this.awareness.destroy();
    this.doc.destroy();
    try {
      this.socket?.close();
    } catch {
      // already closed
    }
    this.frames = [];
    this.peers = [];
  }
}
