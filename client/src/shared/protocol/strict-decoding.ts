// Readers for the relay's lib0 fields that refuse what lib0 lets through:
// lib0 checks the integer range only between bytes, so a last byte can carry a
// varUint past 2^53 and a long run of 0x80 bytes decodes to NaN. Every number
// read here is a safe non-negative integer and every text valid UTF-8, or the
// message is malformed.
import type * as decoding from 'lib0/decoding';

export const UNEXPECTED_END = 'Unexpected end of array';
export const OUT_OF_RANGE = 'Integer out of Range';
export const MALFORMED_TEXT = 'Malformed UTF-8 in a text field';

// Our own: lib0's shared decoder is left out in engines whose decoder mishandles the BOM.
const utf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

export function readSafeUint(d: decoding.Decoder): number {
  let value = 0;
  // 8 groups of 7 bits cover every safe integer; a ninth byte (scale 2^56) never does.
  for (let scale = 1; ; scale *= 128) {
    if (scale > Number.MAX_SAFE_INTEGER) throw new Error(OUT_OF_RANGE);
    if (d.pos >= d.arr.length) throw new Error(UNEXPECTED_END);
    const byte = d.arr[d.pos++];
    value += (byte & 0x7f) * scale;
    if (value > Number.MAX_SAFE_INTEGER) throw new Error(OUT_OF_RANGE);
    if (byte < 0x80) return value;
  }
}

export function readBytes(d: decoding.Decoder): Uint8Array {
  const length = readSafeUint(d);
  if (length > d.arr.length - d.pos) throw new Error(UNEXPECTED_END);
  const bytes = d.arr.subarray(d.pos, d.pos + length);
  d.pos += length;
  return bytes;
}

export function readText(d: decoding.Decoder): string {
  const bytes = readBytes(d);
  try {
    return utf8.decode(bytes);
  } catch {
    throw new Error(MALFORMED_TEXT);
  }
}
