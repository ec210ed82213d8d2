// @vitest-environment happy-dom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { readJsonSetting, readSetting, removeSetting, storageKeys, writeJsonSetting, writeSetting } from './settings.ts';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('storage keys', () => {
  test('every key begins with "qv-" or "qv:" and none repeats', () => {
    const keys = Object.values(storageKeys);
    expect(keys.every((k) => k.startsWith('qv-') || k.startsWith('qv:'))).toBe(true);
    expect(new Set(keys).size).toBe(keys.length);
    expect(storageKeys.lastUser).toBe('qv:last-user');
    expect(storageKeys.syncFolder).toBe('qv-sync-folder');
  });
});

describe('settings helpers', () => {
  test('write, read and remove', () => {
    writeSetting('qv-a', 'x');
    expect(readSetting('qv-a')).toBe('x');
    removeSetting('qv-a');
    expect(readSetting('qv-a')).toBeNull();
  });

  test.each<[string, string | null, unknown]>([
    ['missing key', null, 'fallback'],
    ['invalid JSON', '{nope', 'fallback'],
    ['valid JSON', '{"a":[1]}', { a: [1] }],
    ['JSON null', 'null', null],
  ])('readJsonSetting: %s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem('qv-j', stored);
    expect(readJsonSetting('qv-j', 'fallback')).toEqual(expected);
  });

  test('writeJsonSetting stores JSON text and skips values that cannot be serialised', () => {
    writeJsonSetting('qv-j', { a: 1 });
    expect(localStorage.getItem('qv-j')).toBe('{"a":1}');
    const cyclic: any = {};
    cyclic.self = cyclic;
    expect(() => writeJsonSetting('qv-j', cyclic)).not.toThrow();
    expect(localStorage.getItem('qv-j')).toBe('{"a":1}');
  });

  test('a storage that throws reads as empty and writes nothing, without throwing', () => {
    const boom = () => {
      throw new DOMException('quota', 'QuotaExceededError');
    };
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(boom);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(boom);
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(boom);
    expect(readSetting('qv-a')).toBeNull();
    expect(readJsonSetting('qv-a', 7)).toBe(7);
    expect(() => writeSetting('qv-a', 'x')).not.toThrow();
    expect(() => writeJsonSetting('qv-a', [1])).not.toThrow();
    expect(() => removeSetting('qv-a')).not.toThrow();
  });
});
