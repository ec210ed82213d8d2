import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { tempFolder } from './agent-test-support.ts';
import { MAX_APP_DIR_BYTES, readAppDir } from './app-dir.ts';

const folders: { remove: () => void }[] = [];
afterEach(() => {
  for (const f of folders.splice(0)) f.remove();
});

function folder(files: Record<string, string | Buffer>): string {
  const dir = tempFolder('qv-appdir-');
  folders.push(dir);
  for (const [rel, body] of Object.entries(files)) {
    mkdirSync(join(dir.path, rel, '..'), { recursive: true });
    writeFileSync(join(dir.path, rel), body);
  }
  return dir.path;
}

const INDEX = '<script type="application/qv+json">{"name":"log"}</script>';

describe('reading an app folder', () => {
  it('skips hidden names and every symbolic link: to files, to folders outside, and loops', () => {
    const outside = folder({ 'secret.txt': 'secret', 'nested/deep.txt': 'deep' });
    const dir = folder({ 'index.html': INDEX, 'js/app.js': 'x', '.env': 'KEY=1', '.cache/a': 'a' });
    symlinkSync(join(outside, 'secret.txt'), join(dir, 'secret.txt'));
    symlinkSync(outside, join(dir, 'js', 'outside'));
    symlinkSync(dir, join(dir, 'js', 'loop'));
    symlinkSync(join(dir, 'missing'), join(dir, 'dangling'));
    const { manifest, assets } = readAppDir(dir, { requireVersion: false });
    expect(manifest.name).toBe('log');
    expect([...assets.keys()].sort()).toEqual(['index.html', 'js/app.js']);
  });

  it('a linked index.html counts as missing', () => {
    const outside = folder({ 'index.html': INDEX });
    const dir = folder({ 'app.js': 'x' });
    symlinkSync(join(outside, 'index.html'), join(dir, 'index.html'));
    expect(() => readAppDir(dir, { requireVersion: false })).toThrow(`no index.html in ${dir}`);
  });

  it.each([
    [{ 'index.html': INDEX, 'node_modules/x/i.js': 'x' }, /^refusing to push node_modules \(.*node_modules\)$/],
    [{ 'index.html': INDEX, 'big.bin': Buffer.alloc(MAX_APP_DIR_BYTES + 1) }, /^app exceeds the 15MB size cap$/],
    [{ 'index.html': INDEX, 'qv.json': '{' }, /^qv\.json is not valid JSON$/],
    [{ 'index.html': '<p>no manifest</p>' }, /No <script type="application\/qv\+json"> manifest/],
    [{ 'index.html': INDEX, 'qv.json': '{"name":"Log"}' }, /^manifest "name" must be lowercase alphanumeric with hyphens$/],
    [{ 'index.html': INDEX, 'qv.json': '{"name":"log","version":"1.0"}' }, /^manifest "version" is not semver: 1\.0$/],
    [{ 'index.html': INDEX, 'a\\b.js': 'x' }, /^unsafe asset path: a\\b\.js$/],
  ])('refuses %#', (files, error) => {
    expect(() => readAppDir(folder(files as Record<string, string | Buffer>), { requireVersion: false })).toThrow(error);
  });

  it('requires a version only when asked', () => {
    const dir = folder({ 'index.html': INDEX, 'qv.json': '{"name":"log"}' });
    expect(readAppDir(dir, { requireVersion: false }).manifest).toEqual({ name: 'log' });
    expect(() => readAppDir(dir, { requireVersion: true })).toThrow('manifest "version" must be valid semver (e.g. 0.1.0)');
  });
});
