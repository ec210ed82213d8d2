// The frame protocol's codec and checks, as both ends of the channel use them.
import { runInNewContext } from 'node:vm';
import { describe, expect, it } from 'vitest';
import {
  AWARENESS, FILE_AWARENESS, FILE_EXTERNAL, FILE_SUB, FILE_SYNC, FILE_UNSUB, MSG_NAMES, SYNC, SYNC_STEP1, SYNC_STEP2, SYNC_UPDATE,
  decodeFrame, decodeSyncMessage, decodeWrittenFrame, encodeAwareness, encodeFileAwareness, encodeFileExternal, encodeFileSub, encodeFileSync,
  encodeFileUnsub, encodeFileUpdate, encodeMetaSync, syncStep1, syncStep2, syncUpdate,
} from './frames.ts';
import { checkExternalUrl, exactBuffer, isValidLocation, toBytes } from './messages.ts';

const bytes = new Uint8Array([1, 2, 3]);
const path = 'Docs/ünïcode name.md';

describe('frames', () => {
  it('numbers the types 0 to 6 by name', () => {
    expect([SYNC, AWARENESS, FILE_SYNC, FILE_SUB, FILE_UNSUB, FILE_AWARENESS, FILE_EXTERNAL].map((t) => MSG_NAMES[t]))
      .toEqual(['SYNC', 'AWARENESS', 'FILE_SYNC', 'FILE_SUB', 'FILE_UNSUB', 'FILE_AWARENESS', 'FILE_EXTERNAL']);
  });

  it.each([
    ['SYNC', encodeMetaSync(syncStep1(bytes)), { type: SYNC, sync: syncStep1(bytes) }],
    ['AWARENESS', encodeAwareness(bytes), { type: AWARENESS, update: bytes }],
    ['FILE_SYNC', encodeFileSync(path, syncUpdate(bytes)), { type: FILE_SYNC, path, sync: syncUpdate(bytes) }],
    ['FILE_SUB', encodeFileSub(path, bytes), { type: FILE_SUB, path, stateVector: bytes }],
    ['FILE_UNSUB', encodeFileUnsub(path), { type: FILE_UNSUB, path }],
    ['FILE_AWARENESS', encodeFileAwareness(path, bytes), { type: FILE_AWARENESS, path, update: bytes }],
    ['FILE_EXTERNAL', encodeFileExternal(path), { type: FILE_EXTERNAL, path }],
  ])('%s reads back as written, with the strict readers and with lib0\'s', (_name, frame, decoded) => {
    expect(decodeFrame(frame)).toEqual(decoded);
    expect(decodeWrittenFrame(frame)).toEqual(decoded);
  });

  it('writes the file sync message raw after the path, as y-protocols frames it', () => {
    expect([...encodeFileSync('a', syncStep2(bytes))]).toEqual([2, 1, 97, 1, 3, 1, 2, 3]);
  });

  it('frames one Yjs update as a file sync update message', () => {
    expect(encodeFileUpdate(path, bytes)).toEqual(encodeFileSync(path, syncUpdate(bytes)));
  });

  it.each([
    [syncStep1(bytes), SYNC_STEP1],
    [syncStep2(bytes), SYNC_STEP2],
    [syncUpdate(bytes), SYNC_UPDATE],
  ])('sync message %j is kind %i', (message, kind) => {
    expect(decodeSyncMessage(message)).toEqual({ kind, payload: bytes });
  });

  it.each([
    ['an empty frame', () => decodeFrame(new Uint8Array([]))],
    ['a path longer than the frame', () => decodeFrame(new Uint8Array([FILE_UNSUB, 9, 97]))],
    ['a path of bad UTF-8', () => decodeFrame(new Uint8Array([FILE_UNSUB, 1, 0xff]))],
    ['a type past every safe integer', () => decodeFrame(new Uint8Array(Array(9).fill(0xff)))],
    ['an unknown sync kind', () => decodeSyncMessage(new Uint8Array([3, 0]))],
    ['trailing bytes after a sync message', () => decodeSyncMessage(new Uint8Array([2, 0, 0]))],
  ])('throws on %s', (_what, read) => {
    expect(read).toThrow();
  });

  it('reads an unknown type as unknown, for the caller to drop', () => {
    expect(decodeFrame(new Uint8Array([9, 1, 2]))).toEqual({ type: 9, unknown: true });
    expect(decodeWrittenFrame(new Uint8Array([9, 1, 2]))).toEqual({ type: 9, unknown: true });
  });
});

describe('message helpers', () => {
  it('toBytes takes byte arrays and array buffers only; exactBuffer holds exactly the view', () => {
    const view = new Uint8Array([0, 1, 2, 3]).subarray(1, 3);
    expect(toBytes(view)).toBe(view);
    expect([...toBytes(exactBuffer(view))!]).toEqual([1, 2]);
    for (const other of ['abc', [1, 2], null, { length: 2 }, new Uint16Array(2)]) expect(toBytes(other)).toBeNull();
  });

  it("toBytes takes only its own realm's bytes: postMessage always clones into the receiver's realm", () => {
    expect(toBytes(runInNewContext('new Uint8Array([1])'))).toBeNull();
    expect(toBytes(runInNewContext('new ArrayBuffer(1)'))).toBeNull();
  });

  it.each([
    [' https://example.com/a b ', 'https://example.com/a%20b'],
    ['http://localhost:3000', 'http://localhost:3000/'],
    ['mailto:someone@example.com', 'mailto:someone@example.com'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['https://', null],
    ['', null],
    ['https://example.com/\n', 'https://example.com/'],
    ['https://example.com/\u0000x', null],
    [`https://example.com/${'a'.repeat(4096)}`, null],
    [42, null],
  ])('checkExternalUrl(%j) → %j', (value, expected) => {
    expect(checkExternalUrl(value)).toBe(expected);
  });

  it.each([
    ['/', true],
    ['/a/b?c#d', true],
    [`/${'x'.repeat(2047)}`, true],
    [`/${'x'.repeat(2048)}`, false],
    ['a', false],
    ['/a\u007fb', false],
    [null, false],
  ])('isValidLocation(%j) → %j', (value, expected) => {
    expect(isValidLocation(value)).toBe(expected);
  });
});
