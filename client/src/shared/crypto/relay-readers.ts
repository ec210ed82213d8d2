// The two relay messages frame opening reads (DELIVER and per-file presence),
// with their encoders for tests and senders. The relay codec proper lives with
// the protocol; these follow the same lib0 layout field for field.
import * as decoding from 'lib0/decoding';
import * as encoding from 'lib0/encoding';

export const MSG_E2EE_DELIVER = 9;
export const MSG_E2EE_AWARENESS = 10;

export interface E2eeDeliver {
  fileId: string;
  kind: number;
  seq: number;
  ciphertext: Uint8Array;
}

/** Skips the leading type without checking it; the caller dispatched on it. */
export function readDeliver(message: Uint8Array): E2eeDeliver {
  const decoder = decoding.createDecoder(message);
  decoding.readVarUint(decoder);
  const fileId = decoding.readVarString(decoder);
  const kind = decoding.readVarUint(decoder);
  const seq = decoding.readVarUint(decoder);
  const ciphertext = decoding.readVarUint8Array(decoder);
  return { fileId, kind, seq, ciphertext };
}

export function encodeDeliver(wireId: string, kind: number, seq: number, ciphertext: Uint8Array): Uint8Array {
  const encoder = encoding.createEncoder();
  encoding.writeVarUint(encoder, MSG_E2EE_DELIVER);
  encoding.writeVarString(encoder, wireId);
  encoding.writeVarUint(encoder, kind);
  encoding.writeVarUint(encoder, seq);
  encoding.writeVarUint8Array(encoder, ciphertext);
  return encoding.toUint8Array(encoder);
}

export function readPresence(message: Uint8Array): { fileId: string; ciphertext: Uint8Array } {
  const decoder = decoding.createDecoder(message);
  decoding.readVarUint(decoder);
  const fileId = decoding.readVarString(decoder);
  const ciphertext = decoding.readVarUint8Array(decoder);
  return { fileId, ciphertext };
}

export function encodePresence(wireId: string, ciphertext: Uint8Array): Uint8Array {
  const encoder = encoding.createEncoder();
  encoding.writeVarUint(encoder, MSG_E2EE_AWARENESS);
  encoding.writeVarString(encoder, wireId);
  encoding.writeVarUint8Array(encoder, ciphertext);
  return encoding.toUint8Array(encoder);
}
