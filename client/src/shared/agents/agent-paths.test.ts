import { describe, expect, it } from 'vitest';
import { assertSafePath, isReservedPath } from './agent-paths.ts';

describe('assertSafePath', () => {
  it.each([
    ['notes/todo.md'],
    ['_qvApps/log/data/a.json'],
    ['.hidden/x.md'],
    ['a/.b'],
    ['a..b/c'],
    ['ünïcode/ファイル.md'],
  ])('returns %j unchanged', (path) => {
    expect(assertSafePath(path)).toBe(path);
  });

  it.each([[undefined], [null], [5], [''], [{}]])('%j: path required', (value) => {
    expect(() => assertSafePath(value)).toThrow(/^path required$/);
  });

  // Every form the native side or the disk mirror would collapse into another path.
  it.each([
    ['/etc/passwd'],
    ['a/../b'],
    ['..'],
    ['./_qv/x'],
    ['.'],
    ['_qvApps/a//code/x'],
    ['_qvApps/./a/code/x'],
    ['a/installed.json/'],
    ['a/'],
    ['a\u0000b'],
    ['a\nb'],
    ['tab\there'],
    ['del\u007f'],
  ])('%j: invalid path', (path) => {
    expect(() => assertSafePath(path)).toThrow(/^invalid path$/);
  });
});

describe('reserved paths, after the path check', () => {
  // [path, reserved]: a path either fails the check or is judged as written.
  const table: [string, boolean | 'invalid'][] = [
    ['_qvApps/log/code/index.html', true],
    ['_qvApps/log/code/sub/app.js', true],
    ['_qvApps/log/installed.json', true],
    ['deep/folder/installed.json', true],
    ['installed.json', true],
    ['_qv', true],
    ['_qv/x', true],
    ['_qvApps/log/data/a.json', false],
    ['_qvx/a', false],
    ['installed.json.bak', false],
    ['./_qv/x', 'invalid'],
    ['_qvApps/a//code/x', 'invalid'],
    ['_qvApps/./a/code/x', 'invalid'],
    ['a/installed.json/', 'invalid'],
    ['_qv/../notes.md', 'invalid'],
  ];
  it.each(table)('%j', (path, expected) => {
    if (expected === 'invalid') {
      expect(() => assertSafePath(path)).toThrow('invalid path');
    } else {
      expect(isReservedPath(assertSafePath(path))).toBe(expected);
    }
  });
});
