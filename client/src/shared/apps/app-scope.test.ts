import { describe, expect, test } from 'vitest';
import { SHARED_READ, appDataPrefix, appScopesFor, isPlatformPath, isSharedPath, isValidScope, scopeAllows } from './app-scope.ts';

describe('scopes', () => {
  test.each([
    [{ kind: 'prefix', prefix: 'notes/', mode: 'readwrite' }, true],
    [{ kind: 'prefix', prefix: 'notes/', mode: 'read' }, true],
    [{ kind: 'prefix', prefix: '_qvApps/x/', mode: 'read' }, false],
    [{ kind: 'prefix', prefix: '_qv/', mode: 'read' }, false],
    [{ kind: 'prefix', prefix: '/notes/', mode: 'read' }, false],
    [{ kind: 'prefix', prefix: 'notes', mode: 'read' }, false],
    [{ kind: 'prefix', prefix: 'a/../b/', mode: 'read' }, false],
    [{ kind: 'prefix', prefix: 'a\\b/', mode: 'read' }, false],
    [{ kind: 'prefix', prefix: '', mode: 'read' }, false],
    [{ kind: 'prefix', prefix: 'notes/', mode: 'write' }, false],
    [{ kind: 'ext', ext: 'MD', mode: 'read' }, true],
    [{ kind: 'ext', ext: '.md', mode: 'read' }, false],
    [{ kind: 'shared', mode: 'read' }, true],
    [{ kind: 'shared', mode: 'readwrite' }, false],
    [{ kind: 'all', mode: 'read' }, false],
    [null, false],
  ])('isValidScope(%j) → %s', (scope, ok) => {
    expect(isValidScope(scope)).toBe(ok);
  });

  test.each([
    ['notes/a.md', true], ['_qvx/a', true], ['_qv', false], ['_qvApps', false], ['_qv/x', false], ['_qvApps/x/data/a', false],
  ])('%j is Shared Files: %s', (path, shared) => {
    expect(isSharedPath(path)).toBe(shared);
  });

  test.each([
    ['_qvApps/x/installed.json', true], ['_qvApps/x/code/1.0.0/index.html', true], ['_qv/settings.json', true],
    ['_qvApps/x/data/installed.json', false], ['_qvApps/x/data/a', false], ['notes/a', false],
  ])('%j is a platform path: %s', (path, platform) => {
    expect(isPlatformPath(path)).toBe(platform);
  });

  const frame = appScopesFor('x');
  test.each([
    ['_qvApps/x/data/a.txt', true, true],
    ['_qvApps/x/data/a.txt', false, true],
    ['notes/a.md', false, true],
    ['notes/a.md', true, false],
    ['_qvApps/y/data/a.txt', false, false],
    ['_qvApps/y/installed.json', false, false],
    ['_qvApps/y/code/1.0.0/index.html', false, false],
    ['_qvApps/x/installed.json', true, false],
    ['_qvApps/x/installed.json', false, false],
    ['_qvApps/x/code/1.0.0/index.html', false, false],
    ['_qvApps/x/draft-data/a', false, false],
    ['_qv/secret', false, false],
    ['_qv', false, false],
    ['_qvApps', false, false],
    ['_qvApps/x/data/../../y/data/a', true, false],
    ['notes/./a.md', false, false],
    ['/notes/a.md', false, false],
    ['notes\\a.md', false, false],
    ['', false, false],
  ])('frame of x: %j write=%s → %s', (path, write, allowed) => {
    expect(scopeAllows(frame, path, write)).toBe(allowed);
  });

  test('per-app scopes, the draft prefix, ext scopes and platform writes through any scope', () => {
    expect(frame).toEqual([{ kind: 'prefix', prefix: '_qvApps/x/data/', mode: 'readwrite' }, SHARED_READ]);
    expect(appDataPrefix('x', { draft: true })).toBe('_qvApps/x/draft-data/');
    expect(scopeAllows(appScopesFor('x', { draft: true }), '_qvApps/x/draft-data/a', true)).toBe(true);
    expect(scopeAllows(appScopesFor('x', { draft: true }), '_qvApps/x/data/a', false)).toBe(false);
    expect(scopeAllows([{ kind: 'ext', ext: 'MD', mode: 'read' }], 'Notes/Read.md', false)).toBe(true);
    expect(scopeAllows([{ kind: 'ext', ext: 'md', mode: 'read' }], 'Notes/Read.md', true)).toBe(false);
    expect(scopeAllows([{ kind: 'ext', ext: 'json', mode: 'readwrite' }], '_qvApps/x/installed.json', true)).toBe(false);
  });
});
