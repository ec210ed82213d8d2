// The binary message set of the relay socket (lib0 varUint / varString /
// varUint8Array), plus the heartbeat texts, close code and socket URL.
// Readers skip the leading type without checking it: callers dispatch on
// `readMessageType` first. A malformed message throws ("Unexpected end of
// array", "Integer out of Range", or bad UTF-8 in a wire id); callers drop it
// and keep the socket.
import * as encoding from 'lib0/encoding';
import * as decoding from 'lib0/decoding';
import { readBytes, readSafeUint, readText } from './strict-decoding.ts';

export const AWARENESS = 1;
export const FILE_UNSUB = 4;
export const MSG_E2EE_SUB = 7;
export const MSG_E2EE_SUBMIT = 8;
export const MSG_E2EE_DELIVER = 9;
export const MSG_E2EE_AWARENESS = 10;
export const MSG_E2EE_SNAPSHOT_REQ = 11;
export const MSG_E2EE_NACK = 12;
export const MSG_E2EE_SYNCED = 13;
export const MSG_E2EE_ACK = 14;
export const MSG_E2EE_CHUNK = 15;

export const E2EE_KIND_UPDATE = 0;
export const E2EE_KIND_SNAPSHOT = 1;
export const E2EE_KIND_UPDATE_SIGNED = 2;
export const E2EE_KIND_SNAPSHOT_SIGNED = 3;

export const E2EE_NACK_TOO_LARGE = 0;
export const E2EE_NACK_UNSIGNED = 2;
export const E2EE_NACK_TRANSFER_LOST = 3;

export const SYNC_DISABLED_CLOSE_CODE = 4405;
export const HEARTBEAT_PING = 'ping';
export const HEARTBEAT_PONG = 'pong';

/** True for the snapshot kinds (1 and 3). */
export function isSnapshotKind(kind: number): boolean {
  return kind === E2EE_KIND_SNAPSHOT || kind === E2EE_KIND_SNAPSHOT_SIGNED;
}

/** Wire id of a workspace's meta document: a NUL, "meta:", the workspace id. */
export function metaWireId(workspaceId: string): string {
  return `\0meta:${workspaceId}`;
}

/** `<base with http→ws>/sync/<workspaceId>?token=<token>`; base loses one trailing "/". */
export function relaySocketUrl(baseUrl: string, workspaceId: string, token: string): string {
  const base = baseUrl.endsWith('/') ? baseUrl.slice(0, -1) : baseUrl;
  const wsBase = base.startsWith('http') ? `ws${base.slice(4)}` : base;
  return `${wsBase}/sync/${encodeURIComponent(workspaceId)}?token=${encodeURIComponent(token)}`;
}

export interface E2eeDeliver { fileId: string; kind: number; seq: number; ciphertext: Uint8Array }
export interface E2eeSubmit { fileId: string; kind: number; ciphertext: Uint8Array }
export interface E2eeSub { fileId: string; sinceSeq: number }
export interface E2eeSeq { fileId: string; seq: number }
export interface E2eeNack { fileId: string; reason: number }
export interface E2eeWire { fileId: string }
export interface E2eePresence { fileId: string; ciphertext: Uint8Array }
export interface E2eeChunk {
  fileId: string; xferId: number; kind: number; seq: number; index: number; total: number; payload: Uint8Array;
}

function build(type: number, write: (e: encoding.Encoder) => void): Uint8Array {
  const e = encoding.createEncoder();
  encoding.writeVarUint(e, type);
  write(e);
  return encoding.toUint8Array(e);
}

/** A decoder positioned after the message type. */
function after(message: Uint8Array): decoding.Decoder {
  const d = decoding.createDecoder(message);
  readSafeUint(d);
  return d;
}

export function readMessageType(message: Uint8Array): number {
  return readSafeUint(decoding.createDecoder(message));
}

export function encodeAwareness(update: Uint8Array): Uint8Array {
  return build(AWARENESS, (e) => encoding.writeVarUint8Array(e, update));
}
export function readAwareness(message: Uint8Array): { update: Uint8Array } {
  return { update: readBytes(after(message)) };
}

export function encodeFileUnsub(wireId: string): Uint8Array {
  return build(FILE_UNSUB, (e) => encoding.writeVarString(e, wireId));
}
export function readFileUnsub(message: Uint8Array): E2eeWire {
  return { fileId: readText(after(message)) };
}

export function encodeE2eeSub(wireId: string, sinceSeq: number): Uint8Array {
  return build(MSG_E2EE_SUB, (e) => {
    encoding.writeVarString(e, wireId);
    encoding.writeVarUint(e, sinceSeq);
  });
}
export function readE2eeSub(message: Uint8Array): E2eeSub {
  const d = after(message);
  const fileId = readText(d);
  return { fileId, sinceSeq: readSafeUint(d) };
}

export function encodeE2eeSubmit(wireId: string, kind: number, ciphertext: Uint8Array): Uint8Array {
  return build(MSG_E2EE_SUBMIT, (e) => {
    encoding.writeVarString(e, wireId);
    encoding.writeVarUint(e, kind);
    encoding.writeVarUint8Array(e, ciphertext);
  });
}
export function readE2eeSubmit(message: Uint8Array): E2eeSubmit {
  const d = after(message);
  const fileId = readText(d);
  const kind = readSafeUint(d);
  return { fileId, kind, ciphertext: readBytes(d) };
}

export function encodeE2eeDeliver(wireId: string, kind: number, seq: number, ciphertext: Uint8Array): Uint8Array {
  return build(MSG_E2EE_DELIVER, (e) => {
    encoding.writeVarString(e, wireId);
    encoding.writeVarUint(e, kind);
    encoding.writeVarUint(e, seq);
    encoding.writeVarUint8Array(e, ciphertext);
  });
}
export function readE2eeDeliver(message: Uint8Array): E2eeDeliver {
  const d = after(message);
  const fileId = readText(d);
  const kind = readSafeUint(d);
  const seq = readSafeUint(d);
  return { fileId, kind, seq, ciphertext: readBytes(d) };
}

export function encodeE2eeAwareness(wireId: string, ciphertext: Uint8Array): Uint8Array {
  return build(MSG_E2EE_AWARENESS, (e) => {
    encoding.writeVarString(e, wireId);
    encoding.writeVarUint8Array(e, ciphertext);
  });
}
export function readE2eeAwareness(message: Uint8Array): E2eePresence {
  const d = after(message);
  const fileId = readText(d);
  return { fileId, ciphertext: readBytes(d) };
}

export function encodeE2eeSnapshotReq(wireId: string): Uint8Array {
  return build(MSG_E2EE_SNAPSHOT_REQ, (e) => encoding.writeVarString(e, wireId));
}
export function readE2eeSnapshotReq(message: Uint8Array): E2eeWire {
  return { fileId: readText(after(message)) };
}

export function encodeE2eeNack(wireId: string, reason: number): Uint8Array {
  return build(MSG_E2EE_NACK, (e) => {
    encoding.writeVarString(e, wireId);
    encoding.writeVarUint(e, reason);
  });
}
export function readE2eeNack(message: Uint8Array): E2eeNack {
  const d = after(message);
  const fileId = readText(d);
  return { fileId, reason: readSafeUint(d) };
}

function encodeWireSeq(type: number, wireId: string, seq: number): Uint8Array {
  return build(type, (e) => {
    encoding.writeVarString(e, wireId);
    encoding.writeVarUint(e, seq);
  });
}
function readWireSeq(message: Uint8Array): E2eeSeq {
  const d = after(message);
  const fileId = readText(d);
  return { fileId, seq: readSafeUint(d) };
}

export function encodeE2eeSynced(wireId: string, seq: number): Uint8Array {
  return encodeWireSeq(MSG_E2EE_SYNCED, wireId, seq);
}
export function readE2eeSynced(message: Uint8Array): E2eeSeq {
  return readWireSeq(message);
}

export function encodeE2eeAck(wireId: string, seq: number): Uint8Array {
  return encodeWireSeq(MSG_E2EE_ACK, wireId, seq);
}
export function readE2eeAck(message: Uint8Array): E2eeSeq {
  return readWireSeq(message);
}

export function encodeE2eeChunk(
  wireId: string, xferId: number, kind: number, seq: number, index: number, total: number, payload: Uint8Array,
): Uint8Array {
  return build(MSG_E2EE_CHUNK, (e) => {
    encoding.writeVarString(e, wireId);
    encoding.writeVarUint(e, xferId);
    encoding.writeVarUint(e, kind);
    encoding.writeVarUint(e, seq);
    encoding.writeVarUint(e, index);
    encoding.writeVarUint(e, total);
    encoding.writeVarUint8Array(e, payload);
  });
}
export function readE2eeChunk(message: Uint8Array): E2eeChunk {
  const d = after(message);
  const fileId = readText(d);
  const xferId = readSafeUint(d);
  const kind = readSafeUint(d);
  const seq = readSafeUint(d);
  const index = readSafeUint(d);
  const total = readSafeUint(d);
  return { fileId, xferId, kind, seq, index, total, payload: readBytes(d) };
}
