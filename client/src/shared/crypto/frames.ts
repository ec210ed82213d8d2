// Sealed frames: every document change is signed by its author, then encrypted
// under the workspace key with the wire id as associated data. The relay only
// ever sees the ciphertext, the wire id, the kind and a sequence number.
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';
import { decryptBlob, encryptBlob, signDetached, toBase64, verifyDetached } from './primitives.ts';
import type { Identity } from './identity.ts';
import {
  E2EE_KIND_SNAPSHOT_SIGNED,
  E2EE_KIND_UPDATE_SIGNED,
  readE2eeAwareness,
  readE2eeDeliver,
} from '../protocol/relay-messages.ts';

export const SIG_LEN = 64;
export const PUB_LEN = 32;
const ENVELOPE_HEADER = SIG_LEN + PUB_LEN;

export const PRESENCE_AWARENESS = 0;
export const PRESENCE_CHANGED_OUTSIDE = 1;

export const STORED_FRAME_UNVERIFIED = 'stored frame failed signature verification';

export interface FrameOptions {
  key: Uint8Array;
  author?: Identity;
  trustedSignKeys?: Set<string>;
  refreshTrustedKeys?: () => Promise<Set<string>>;
}

export interface FrameAuth {
  author: Identity;
  trusted: Set<string>;
}

export type DeliverOutcome =
  | { status: 'no-doc'; fileId: string }
  | { status: 'decrypt-failed'; fileId: string; seq: number }
  | { status: 'verify-failed'; fileId: string; seq: number }
  | { status: 'applied'; fileId: string; seq: number; signed: true };

const utf8 = (text: string) => new TextEncoder().encode(text);

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}

/** The signed bytes: `qv-frame:v1:<wireId>:<kind>:` followed by the payload. */
export function frameMessage(wireId: string, kind: number, payload: Uint8Array): Uint8Array {
  return concat(utf8(`qv-frame:v1:${wireId}:${kind}:`), payload);
}

/** signature ‖ author's sign public key ‖ payload. */
export function sealEnvelope(author: Identity, wireId: string, kind: number, payload: Uint8Array): Uint8Array {
  const signature = signDetached(author.sign.privateKey, frameMessage(wireId, kind, payload));
  const out = new Uint8Array(ENVELOPE_HEADER + payload.length);
  out.set(signature, 0);
  out.set(author.sign.publicKey, SIG_LEN);
  out.set(payload, ENVELOPE_HEADER);
  return out;
}

export function openEnvelope(
  wireId: string,
  kind: number,
  envelope: Uint8Array,
): { payload: Uint8Array; signerPub: string } | null {
  if (envelope.length < ENVELOPE_HEADER) return null;
  const signature = envelope.subarray(0, SIG_LEN);
  const signer = envelope.subarray(SIG_LEN, ENVELOPE_HEADER);
  const payload = envelope.slice(ENVELOPE_HEADER);
  if (!verifyDetached(signer, signature, frameMessage(wireId, kind, payload))) return null;
  return { payload, signerPub: toBase64(signer) };
}

function sealFrame(key: Uint8Array, wireId: string, kind: number, payload: Uint8Array, author: Identity): Uint8Array {
  return encryptBlob(key, sealEnvelope(author, wireId, kind, payload), utf8(wireId));
}

export function e2eeUpdateCipher(key: Uint8Array, wireId: string, update: Uint8Array, author: Identity): Uint8Array {
  return sealFrame(key, wireId, E2EE_KIND_UPDATE_SIGNED, update, author);
}

export function e2eeSnapshotCipher(key: Uint8Array, wireId: string, state: Uint8Array, author: Identity): Uint8Array {
  return sealFrame(key, wireId, E2EE_KIND_SNAPSHOT_SIGNED, state, author);
}

// A burst of frames from a new participant shares roster fetches, but a frame
// is never refused on a roster whose fetch began before the frame asked: its
// signer may have joined in between.
interface RosterFetches {
  asked: number;
  /** The fetch under way; `covers` is the last ask made before it began. */
  current: { covers: number; roster: Promise<Set<string>> } | null;
}
const rosterFetches = new WeakMap<() => Promise<Set<string>>, RosterFetches>();

async function rosterFetchedAfterAsking(refresh: () => Promise<Set<string>>, signer: string): Promise<Set<string>> {
  let fetches = rosterFetches.get(refresh);
  if (!fetches) {
    fetches = { asked: 0, current: null };
    rosterFetches.set(refresh, fetches);
  }
  const ask = ++fetches.asked;
  for (;;) {
    const current = fetches.current;
    if (!current) break;
    if (current.covers >= ask) return current.roster;
    // An earlier fetch that lists the signer settles it; one that does not proves nothing.
    const earlier = await current.roster.catch(() => null);
    if (earlier?.has(signer)) return earlier;
  }
  const started = { covers: fetches.asked, roster: (async () => refresh())() };
  fetches.current = started;
  const done = () => {
    if (fetches.current === started) fetches.current = null;
  };
  started.roster.then(done, done);
  return started.roster;
}

export async function applyE2eeDeliver(
  key: Uint8Array,
  message: Uint8Array,
  getDoc: (wireId: string) => Y.Doc | null | undefined,
  options?: FrameOptions,
): Promise<DeliverOutcome> {
  const { fileId, kind, seq, ciphertext } = readE2eeDeliver(message);
  const doc = getDoc(fileId);
  if (!doc) return { status: 'no-doc', fileId };
  let envelope: Uint8Array;
  try {
    envelope = decryptBlob(key, ciphertext, utf8(fileId));
  } catch {
    return { status: 'decrypt-failed', fileId, seq };
  }
  if (kind !== E2EE_KIND_UPDATE_SIGNED && kind !== E2EE_KIND_SNAPSHOT_SIGNED) return { status: 'verify-failed', fileId, seq };
  const opened = openEnvelope(fileId, kind, envelope);
  if (!opened) return { status: 'verify-failed', fileId, seq };
  const trusted = options?.trustedSignKeys;
  if (trusted && !trusted.has(opened.signerPub)) {
    const refresh = options?.refreshTrustedKeys;
    if (!refresh) return { status: 'verify-failed', fileId, seq };
    const fresh = await rosterFetchedAfterAsking(refresh, opened.signerPub);
    if (!fresh.has(opened.signerPub)) return { status: 'verify-failed', fileId, seq };
  }
  try {
    Y.applyUpdate(doc, opened.payload, 'remote');
  } catch {
    return { status: 'decrypt-failed', fileId, seq };
  }
  return { status: 'applied', fileId, seq, signed: true };
}

/** History reading: legacy kinds have no author; signed kinds must verify. Throws. */
export function openStoredFrame(
  key: Uint8Array,
  wireId: string,
  kind: number,
  ciphertext: Uint8Array,
): { payload: Uint8Array; signerPub: string | null } {
  const plain = decryptBlob(key, ciphertext, utf8(wireId));
  if (kind === E2EE_KIND_UPDATE_SIGNED || kind === E2EE_KIND_SNAPSHOT_SIGNED) {
    const opened = openEnvelope(wireId, kind, plain);
    if (!opened) throw new Error(STORED_FRAME_UNVERIFIED);
    return opened;
  }
  return { payload: plain, signerPub: null };
}

function presenceCipher(key: Uint8Array, wireId: string, tag: number, data: Uint8Array): Uint8Array {
  const plain = new Uint8Array(1 + data.length);
  plain[0] = tag;
  plain.set(data, 1);
  return encryptBlob(key, plain, utf8(wireId));
}

export function sealPresence(key: Uint8Array, wireId: string, awarenessUpdate: Uint8Array): Uint8Array {
  return presenceCipher(key, wireId, PRESENCE_AWARENESS, awarenessUpdate);
}

export function changedOutsideNotice(key: Uint8Array, wireId: string): Uint8Array {
  return presenceCipher(key, wireId, PRESENCE_CHANGED_OUTSIDE, new Uint8Array(0));
}

/** Presence is unsigned and best effort: anything that does not open is dropped silently. */
export function openPresence(
  key: Uint8Array,
  message: Uint8Array,
  getAwareness: (wireId: string) => awarenessProtocol.Awareness | null | undefined,
  onChangedOutside: (wireId: string) => void,
): void {
  let fileId: string;
  let plain: Uint8Array;
  try {
    const read = readE2eeAwareness(message);
    fileId = read.fileId;
    plain = decryptBlob(key, read.ciphertext, utf8(fileId));
  } catch {
    return;
  }
  if (plain.length === 0) return;
  if (plain[0] === PRESENCE_AWARENESS) {
    const awareness = getAwareness(fileId);
    if (!awareness) return;
    try {
      awarenessProtocol.applyAwarenessUpdate(awareness, plain.subarray(1), 'remote');
    } catch {
      // A malformed presence update is not worth more than a dropped cursor.
    }
  } else if (plain[0] === PRESENCE_CHANGED_OUTSIDE) {
    onChangedOutside(fileId);
  }
}

export function frameOptionsFor(
  key: Uint8Array,
  frameAuth: FrameAuth | null,
  refreshTrustedKeys?: () => Promise<Set<string>>,
): FrameOptions {
  if (!frameAuth) return { key };
  return { key, author: frameAuth.author, trustedSignKeys: frameAuth.trusted, refreshTrustedKeys };
}
