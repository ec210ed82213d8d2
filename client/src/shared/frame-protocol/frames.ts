// The binary frames inside "qv-sync-frame" messages: plaintext Yjs sync of the
// meta document and of single file documents, numbered like the relay's
// messages 0 to 6. Paths are workspace paths, never wire ids.
import * as encoding from 'lib0/encoding';
import * as decoding from 'lib0/decoding';
import { readBytes, readSafeUint, readText } from '../protocol/strict-decoding.ts';

export const SYNC = 0;
export const AWARENESS = 1;
export const FILE_SYNC = 2;
export const FILE_SUB = 3;
export const FILE_UNSUB = 4;
export const FILE_AWARENESS = 5;
export const FILE_EXTERNAL = 6;

export const MSG_NAMES: readonly string[] = /* @__PURE__ */ Object.freeze([
  'SYNC', 'AWARENESS', 'FILE_SYNC', 'FILE_SUB', 'FILE_UNSUB', 'FILE_AWARENESS', 'FILE_EXTERNAL',
]);

/** y-protocols sync message subtypes. */
export const SYNC_STEP1 = 0;
export const SYNC_STEP2 = 1;
export const SYNC_UPDATE = 2;

export type SyncKind = typeof SYNC_STEP1 | typeof SYNC_STEP2 | typeof SYNC_UPDATE;
export interface SyncMessage { kind: SyncKind; payload: Uint8Array }

export type DecodedFrame =
  | { type: typeof SYNC; sync: Uint8Array }
  | { type: typeof AWARENESS; update: Uint8Array }
  | { type: typeof FILE_SYNC; path: string; sync: Uint8Array }
  | { type: typeof FILE_SUB; path: string; stateVector: Uint8Array }
  | { type: typeof FILE_UNSUB; path: string }
  | { type: typeof FILE_AWARENESS; path: string; update: Uint8Array }
  | { type: typeof FILE_EXTERNAL; path: string }
  | { type: number; unknown: true };

/**
 * The field after the path (file frames, FILE_SYNC on, start with one) for
 * each frame type, as decodeFrame reads it: `sync` runs raw to the end of the
 * frame, anything else is length-prefixed bytes; '' for none.
 */
const FRAME_TAILS = ['sync', 'update', 'sync', 'stateVector', '', 'update', ''];

function build(type: number, write: (e: encoding.Encoder) => void): Uint8Array {
  const e = encoding.createEncoder();
  encoding.writeVarUint(e, type);
  write(e);
  return encoding.toUint8Array(e);
}

export function encodeSyncMessage(kind: SyncKind, payload: Uint8Array): Uint8Array {
  return build(kind, (e) => encoding.writeVarUint8Array(e, payload));
}

export const syncStep1 = (stateVector: Uint8Array) => encodeSyncMessage(SYNC_STEP1, stateVector);
export const syncStep2 = (update: Uint8Array) => encodeSyncMessage(SYNC_STEP2, update);
export const syncUpdate = (update: Uint8Array) => encodeSyncMessage(SYNC_UPDATE, update);

/** The subtype and payload of a sync message; throws on anything malformed or trailing. */
export function decodeSyncMessage(bytes: Uint8Array): SyncMessage {
  const d = decoding.createDecoder(bytes);
  const kind = readSafeUint(d);
  if (kind !== SYNC_STEP1 && kind !== SYNC_STEP2 && kind !== SYNC_UPDATE) throw new Error(`unknown sync message ${kind}`);
  const payload = readBytes(d);
  if (d.pos !== bytes.length) throw new Error('trailing bytes after a sync message');
  return { kind, payload };
}

export function encodeMetaSync(sync: Uint8Array): Uint8Array {
  return build(SYNC, (e) => encoding.writeUint8Array(e, sync));
}

export function encodeAwareness(update: Uint8Array): Uint8Array {
  return build(AWARENESS, (e) => encoding.writeVarUint8Array(e, update));
}

/** The sync message follows the path raw, not length-prefixed. */
export function encodeFileSync(path: string, sync: Uint8Array): Uint8Array {
  return build(FILE_SYNC, (e) => {
    encoding.writeVarString(e, path);
    encoding.writeUint8Array(e, sync);
  });
}

/** A FILE_SYNC frame carrying one Yjs update as a sync message. */
export function encodeFileUpdate(path: string, update: Uint8Array): Uint8Array {
  return build(FILE_SYNC, (e) => {
    encoding.writeVarString(e, path);
    encoding.writeVarUint(e, SYNC_UPDATE);
    encoding.writeVarUint8Array(e, update);
  });
}

export function encodeFileSub(path: string, stateVector: Uint8Array): Uint8Array {
  return build(FILE_SUB, (e) => {
    encoding.writeVarString(e, path);
    encoding.writeVarUint8Array(e, stateVector);
  });
}

export function encodeFileUnsub(path: string): Uint8Array {
  return build(FILE_UNSUB, (e) => encoding.writeVarString(e, path));
}

export function encodeFileAwareness(path: string, update: Uint8Array): Uint8Array {
  return build(FILE_AWARENESS, (e) => {
    encoding.writeVarString(e, path);
    encoding.writeVarUint8Array(e, update);
  });
}

export function encodeFileExternal(path: string): Uint8Array {
  return build(FILE_EXTERNAL, (e) => encoding.writeVarString(e, path));
}

interface FieldReaders {
  uint(d: decoding.Decoder): number;
  bytes(d: decoding.Decoder): Uint8Array;
  text(d: decoding.Decoder): string;
}

function readFrame(bytes: Uint8Array, read: FieldReaders): DecodedFrame {
  const d = decoding.createDecoder(bytes);
  const type = read.uint(d);
  const tail = FRAME_TAILS[type];
  if (tail === undefined) return { type, unknown: true };
  const frame: Record<string, unknown> = { type };
  if (type >= FILE_SYNC) frame.path = read.text(d);
  if (tail) frame[tail] = tail === 'sync' ? bytes.subarray(d.pos) : read.bytes(d);
  return frame as DecodedFrame;
}

/**
 * Reads a frame's type and fields. Throws on a frame that cannot be read
 * (truncated, out-of-range numbers, bad UTF-8 in a path); a type outside 0..6
 * comes back as `unknown` for the caller to drop. For frames an app sent.
 */
export function decodeFrame(bytes: Uint8Array): DecodedFrame {
  return readFrame(bytes, { uint: readSafeUint, bytes: readBytes, text: readText });
}

/**
 * The same with lib0's own readers, which check less: for the runtime, whose
 * frames the shell's broker or the relay wrote with these encoders (one that
 * still does not read, or reads as nonsense, fails where it is applied and
 * is dropped). Leaves the strict readers out of the runtime's bundle.
 */
export function decodeWrittenFrame(bytes: Uint8Array): DecodedFrame {
  return readFrame(bytes, { uint: decoding.readVarUint, bytes: decoding.readVarUint8Array, text: decoding.readVarString });
}
