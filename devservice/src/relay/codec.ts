// The relay's side of the wire, written on lib0 directly. It does not import
// the client's codec so that one bug cannot hide on both sides; the shared
// golden vectors pin both.
import * as encoding from 'lib0/encoding';
import * as decoding from 'lib0/decoding';

// lib0 checks a varUint's range only between bytes: a last byte can carry it
// past 2^53 and a long run of 0x80 bytes reads as NaN. The relay reads every
// field itself so that each number is a safe non-negative integer and each
// wire id valid UTF-8, or the message is malformed.
const UNEXPECTED_END = 'Unexpected end of array';
const OUT_OF_RANGE = 'Integer out of Range';
const MALFORMED_TEXT = 'Malformed UTF-8 in a text field';
const MAX_VARUINT_BYTES = 8;
const utf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

function readUint(d: decoding.Decoder): number {
  let value = 0;
  let scale = 1;
  for (let i = 0; i < MAX_VARUINT_BYTES; i++) {
    if (d.pos >= d.arr.length) throw new Error(UNEXPECTED_END);
    const byte = d.arr[d.pos++];
    value += (byte & 0x7f) * scale;
    if (value > Number.MAX_SAFE_INTEGER) throw new Error(OUT_OF_RANGE);
    if (byte < 0x80) return value;
    scale *= 128;
  }
  throw new Error(OUT_OF_RANGE);
}

function readBuf(d: decoding.Decoder): Uint8Array {
  const length = readUint(d);
  if (length > d.arr.length - d.pos) throw new Error(UNEXPECTED_END);
  const bytes = d.arr.subarray(d.pos, d.pos + length);
  d.pos += length;
  return bytes;
}

function readStr(d: decoding.Decoder): string {
  const bytes = readBuf(d);
  try {
    return utf8.decode(bytes);
  } catch {
    throw new Error(MALFORMED_TEXT);
  }
}

export const T_AWARENESS = 1;
export const T_FILE_UNSUB = 4;
export const T_SUB = 7;
export const T_SUBMIT = 8;
export const T_DELIVER = 9;
export const T_PRESENCE = 10;
export const T_SNAPSHOT_REQ = 11;
export const T_NACK = 12;
export const T_SYNCED = 13;
export const T_ACK = 14;
export const T_CHUNK = 15;

export const NACK_TOO_LARGE = 0;
export const NACK_UNSIGNED = 2;
export const NACK_TRANSFER_LOST = 3;
/** A write to a stream filed under a scope locked without the writer. */
export const NACK_OUT_OF_SCOPE = 4;
export const CLOSE_SYNC_DISABLED = 4405;

export type ClientMessage =
  | { type: typeof T_AWARENESS; update: Uint8Array }
  | { type: typeof T_FILE_UNSUB; wire: string }
  | { type: typeof T_SUB; wire: string; sinceSeq: number }
  | { type: typeof T_SUBMIT; wire: string; kind: number; ciphertext: Uint8Array }
  | { type: typeof T_PRESENCE; wire: string; ciphertext: Uint8Array }
  | { type: typeof T_CHUNK; wire: string; xferId: number; kind: number; seq: number; index: number; total: number; payload: Uint8Array }
  | { type: 'other'; code: number };

/** Decodes one message from a client; throws on malformed input. */
export function decodeClientMessage(bytes: Uint8Array): ClientMessage {
  const d = decoding.createDecoder(bytes);
  const type = readUint(d);
  const str = () => readStr(d);
  const uint = () => readUint(d);
  const buf = () => readBuf(d);
  switch (type) {
    case T_AWARENESS: return { type, update: buf() };
    case T_FILE_UNSUB: return { type, wire: str() };
    case T_SUB: { const wire = str(); return { type, wire, sinceSeq: uint() }; }
    case T_SUBMIT: { const wire = str(); const kind = uint(); return { type, wire, kind, ciphertext: buf() }; }
    case T_PRESENCE: { const wire = str(); return { type, wire, ciphertext: buf() }; }
    case T_CHUNK: {
      const wire = str(); const xferId = uint(); const kind = uint(); const seq = uint();
      const index = uint(); const total = uint();
      return { type, wire, xferId, kind, seq, index, total, payload: buf() };
    }
    default: return { type: 'other', code: type };
  }
}

/** The leading type of a message, or -1 when even that cannot be read. */
export function messageType(bytes: Uint8Array): number {
  try {
    return readUint(decoding.createDecoder(bytes));
  } catch {
    return -1;
  }
}

/** The wire a DELIVER, CHUNK or SYNCED is about, or null for any other message. */
export function messageWire(bytes: Uint8Array): string | null {
  try {
    const d = decoding.createDecoder(bytes);
    const type = readUint(d);
    return type === T_DELIVER || type === T_CHUNK || type === T_SYNCED ? readStr(d) : null;
  } catch {
    return null;
  }
}

function message(type: number, write: (e: encoding.Encoder) => void): Uint8Array {
  const e = encoding.createEncoder();
  encoding.writeVarUint(e, type);
  write(e);
  return encoding.toUint8Array(e);
}

export const deliverMessage = (wire: string, kind: number, seq: number, ciphertext: Uint8Array) =>
  message(T_DELIVER, (e) => {
    encoding.writeVarString(e, wire);
    encoding.writeVarUint(e, kind);
    encoding.writeVarUint(e, seq);
    encoding.writeVarUint8Array(e, ciphertext);
  });

export const chunkMessage = (
  wire: string, xferId: number, kind: number, seq: number, index: number, total: number, payload: Uint8Array,
) =>
  message(T_CHUNK, (e) => {
    encoding.writeVarString(e, wire);
    for (const n of [xferId, kind, seq, index, total]) encoding.writeVarUint(e, n);
    encoding.writeVarUint8Array(e, payload);
  });

const wireAndNumber = (type: number) => (wire: string, n: number) =>
  message(type, (e) => {
    encoding.writeVarString(e, wire);
    encoding.writeVarUint(e, n);
  });

export const syncedMessage = wireAndNumber(T_SYNCED);
export const ackMessage = wireAndNumber(T_ACK);
export const nackMessage = wireAndNumber(T_NACK);
export const snapshotRequestMessage = (wire: string) => message(T_SNAPSHOT_REQ, (e) => encoding.writeVarString(e, wire));
