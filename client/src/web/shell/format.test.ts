import { describe, expect, test } from 'vitest';
import { base64ToBytes, bytesToBase64 } from './base64.ts';
import { encodePath, formatBytes, plural } from './format.ts';

describe('formatBytes', () => {
  test.each<[number, string]>([
    [0, '0 B'],
    [1, '1 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 ** 2, '1.0 MB'],
    [1024 ** 2 - 1, '1024.0 KB'],
    [5.25 * 1024 ** 3, '5.3 GB'],
    [2 * 1024 ** 4, '2048.0 GB'],
  ])('%d -> %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe('plural', () => {
  test.each<[number, string, string | undefined, string]>([
    [1, 'file', undefined, '1 file'],
    [2, 'file', undefined, '2 files'],
    [0, 'file', undefined, '0 files'],
    [1, 'person', 'people', '1 person'],
    [3, 'person', 'people', '3 people'],
  ])('%d %s', (n, word, pluralForm, text) => {
    expect(plural(n, word, pluralForm)).toBe(text);
  });
});

describe('encodePath', () => {
  test.each([
    ['a/b c/d.txt', 'a/b%20c/d.txt'],
    ['ä/#?%', '%C3%A4/%23%3F%25'],
    ['plain', 'plain'],
    ['a//b', 'a//b'],
  ])('%s -> %s', (path, encoded) => {
    expect(encodePath(path)).toBe(encoded);
  });
});

describe('base64', () => {
  test('100,000 bytes encode exactly as in one piece, and decode back', () => {
    const bytes = new Uint8Array(100_000).map((_, i) => (i * 31 + 7) & 0xff);
    const text = bytesToBase64(bytes);
    expect(text).toBe(Buffer.from(bytes).toString('base64'));
    expect(Buffer.from(base64ToBytes(text)).equals(Buffer.from(bytes))).toBe(true);
  });

  test.each([
    [[], ''],
    [[0xff], '/w=='],
    [[0xfb, 0xff], '+/8='],
    [[1, 2, 3], 'AQID'],
  ])('%j <-> %s (standard alphabet, padded)', (bytes, text) => {
    expect(bytesToBase64(new Uint8Array(bytes))).toBe(text);
    expect([...base64ToBytes(text)]).toEqual(bytes);
  });
});
