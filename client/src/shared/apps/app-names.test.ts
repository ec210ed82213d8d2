import { describe, expect, test } from 'vitest';
import {
  appCodePath, appRecordPath, compareSemver, isSafeAssetPath, isSavedVersion, isValidAppName, isValidFiles,
  isValidSemver, isValidSlug, localInstallName, toAppFolderName, versionLabel,
} from './app-names.ts';

const HASH = 'a'.repeat(64);

describe('name and version grammars', () => {
  test.each([
    ['notes', true, true], ['a', true, true], ['0app', true, true], ['my-app', true, true],
    ['ada.notes', true, false], ['Notes', false, false], ['-notes', false, false], ['.notes', false, false],
    ['', false, false], ['a_b', false, false], ['a/b', false, false], ['..', false, false], ['a b', false, false],
  ])('%j: app name %s, slug %s', (name, app, slug) => {
    expect(isValidAppName(name)).toBe(app);
    expect(isValidSlug(name)).toBe(slug);
  });

  test.each([
    ['1.0.0', true], ['10.20.30', true], ['1.0.0-beta.1', true], ['2.0.0-rc-1', true],
    ['draft', false], ['1.0', false], ['v1.0.0', false], ['../../../notes', false], ['1.0.0/../x', false],
    ['1.0.0-', false], ['1.0.0+build', false], ['', false],
  ])('semver %j → %s', (version, ok) => {
    expect(isValidSemver(version)).toBe(ok);
  });

  test.each([
    ['1.0.0', '1.0.0', 0], ['1.10.0', '1.9.0', 1], ['1.0.0-beta', '1.0.0', 0], ['2.0.0-rc.1', '2.0.0', 0],
    ['0.9.9', '1.0.0', -1], ['1.2', '1.2.0', 0],
  ])('compareSemver(%s, %s) = %i', (a, b, want) => {
    expect(compareSemver(a, b)).toBe(want);
  });

  test('labels, folder names and paths', () => {
    expect(isSavedVersion('draft')).toBe(false);
    expect(isSavedVersion('1.0.0')).toBe(true);
    expect(versionLabel('draft')).toBe('draft');
    expect(versionLabel('1.2.0')).toBe('v1.2.0');
    expect(localInstallName('ada', 'notes')).toBe('ada.notes');
    expect(appRecordPath('x')).toBe('_qvApps/x/installed.json');
    expect(appCodePath('x', '1.0.0')).toBe('_qvApps/x/code/1.0.0');
    expect(appCodePath('x', 'draft', 'a/b.js')).toBe('_qvApps/x/code/draft/a/b.js');
  });
});

describe('asset paths and files maps', () => {
  test.each([
    ['index.html', true], ['assets/app.js', true], ['a.b/c', true],
    ['', false], ['/a', false], ['a\\b', false], ['a/../b', false], ['./a', false], ['a//b', false], ['a/', false],
    ['..', false], ['a/.', false], ['a\0b', false], ['a\nb', false], ['a\u007fb', false],
  ])('%j safe: %s', (rel, ok) => {
    expect(isSafeAssetPath(rel)).toBe(ok);
  });

  test.each([
    [{ 'index.html': HASH }, {}, true],
    [{}, {}, false],
    [{}, { allowEmpty: true }, true],
    [{ 'index.html': 'A'.repeat(64) }, {}, false],
    [{ 'index.html': 'a'.repeat(63) }, {}, false],
    [{ '../x': HASH }, {}, false],
    [[], { allowEmpty: true }, false],
  ])('isValidFiles(%j, %j) → %s', (files, opts, ok) => {
    expect(isValidFiles(files, opts)).toBe(ok);
  });

  test.each([
    ['My  Notes!!', 'my-notes'], ['!!!', 'app'], ['', 'app'], ['Été 2024', 't-2024'],
    ['x'.repeat(50), 'x'.repeat(40)],
  ])('toAppFolderName(%j) = %j', (text, want) => {
    expect(toAppFolderName(text)).toBe(want);
  });
});
