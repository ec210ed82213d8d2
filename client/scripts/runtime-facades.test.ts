import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { Window } from 'happy-dom';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import * as awareness from 'y-protocols/awareness';

import { buildRuntime } from './build-runtime.mjs';
import { facadeSource, readFacadeList, writeFacades } from './runtime-facades.mjs';

type Facade = { module: string; global: string; exports: string[] };
const list = readFacadeList() as Record<string, Facade>;
const libraries: Record<string, Record<string, unknown>> = {
  yjs: Y as unknown as Record<string, unknown>,
  'y-protocols/awareness': awareness as unknown as Record<string, unknown>,
};

let outDir = '';
let runtimeQv: Record<string, Record<string, unknown>> = {};
let page: Window;

async function importFacade(file: string, qv: unknown): Promise<Record<string, unknown>> {
  (globalThis as { window?: unknown }).window = { qv };
  // A query per import, so each evaluation reads the window set just above.
  const url = `${pathToFileURL(join(outDir, file)).href}?t=${Math.random()}`;
  return (await import(/* @vite-ignore */ url)) as Record<string, unknown>;
}

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), 'qv-runtime-'));
  await buildRuntime(outDir, { minify: true });
  // The runtime is a classic script: it must run as one, in a page whose global is window.
  page = new Window({ url: 'https://apps.example/' });
  page.console.error = () => {}; // Unframed and given no workspace, it reports that it cannot connect.
  page.eval(readFileSync(join(outDir, 'runtime.js'), 'utf8'));
  runtimeQv = (page as unknown as { qv: typeof runtimeQv }).qv;
});

afterAll(async () => {
  await page.happyDOM.abort();
  page.close();
  delete (globalThis as { window?: unknown }).window;
  rmSync(outDir, { recursive: true, force: true });
});

describe('module facades', () => {
  it('lists the two served facades with the names apps import', () => {
    expect(Object.keys(list).sort()).toEqual(['y-protocols-awareness.js', 'yjs.js']);
    expect(list['yjs.js'].exports).toHaveLength(103);
    expect(list['y-protocols-awareness.js'].exports).toEqual([
      'Awareness',
      'applyAwarenessUpdate',
      'encodeAwarenessUpdate',
      'modifyAwarenessUpdate',
      'outdatedTimeout',
      'removeAwarenessStates',
    ]);
  });

  it('names only members the bundled libraries really have', () => {
    for (const facade of Object.values(list)) {
      const library = libraries[facade.module];
      const missing = facade.exports.filter((name) => library[name] === undefined);
      expect(missing, facade.module).toEqual([]);
    }
  });

  it('writes small modules over window.qv', () => {
    const yjs = readFileSync(join(outDir, 'yjs.js'), 'utf8');
    expect(yjs.split('\n').slice(0, 2)).toEqual(['/* eslint-disable */', 'const M=window.qv.Y;']);
    expect(yjs.endsWith('export default M;')).toBe(true);
    expect(Buffer.byteLength(yjs)).toBe(1632);
    const aw = readFileSync(join(outDir, 'y-protocols-awareness.js'), 'utf8');
    expect(aw.split('\n')[1]).toBe('const M=window.qv.awarenessProtocol;');
    expect(Buffer.byteLength(aw)).toBe(204);
  });

  it('export exactly the listed names plus the namespace as default', async () => {
    for (const [file, facade] of Object.entries(list)) {
      const namespace = Object.fromEntries(facade.exports.map((name) => [name, { name }]));
      const module = await importFacade(file, { [facade.global]: namespace });
      expect(Object.keys(module).sort(), file).toEqual([...facade.exports, 'default'].sort());
      expect(module.default).toBe(namespace);
      for (const name of facade.exports) expect(module[name], name).toBe(namespace[name]);
    }
  });

  it('hand apps the runtime’s own library instances', async () => {
    expect(runtimeQv.Y).toBeDefined();
    const yjs = await importFacade('yjs.js', runtimeQv);
    expect(yjs.Doc).toBe(runtimeQv.Y.Doc);
    const doc = new (yjs.Doc as typeof Y.Doc)();
    doc.getText('content').insert(0, 'hi');
    expect((yjs.encodeStateAsUpdate as typeof Y.encodeStateAsUpdate)(doc).length).toBeGreaterThan(0);

    const aw = await importFacade('y-protocols-awareness.js', runtimeQv);
    expect(Object.keys(runtimeQv.awarenessProtocol).sort()).toEqual(
      [...list['y-protocols-awareness.js'].exports].sort(),
    );
    expect(aw.Awareness).toBe(runtimeQv.awarenessProtocol.Awareness);
    expect(aw.outdatedTimeout).toBe(awareness.outdatedTimeout);
  });

  it('refuses names that would not make a valid module', () => {
    expect(() => facadeSource('Y', ['ok', 'not-a-name'])).toThrow('not an export name: not-a-name');
    expect(() => facadeSource('Y', ['default'])).toThrow('not an export name: default');
    expect(() => facadeSource('Y', ['a', 'a'])).toThrow('duplicate export in Y');
    expect(() => facadeSource('Y;alert(1)', ['a'])).toThrow('not an export name');
  });

  it('rewrites the same bytes on every build', () => {
    const first = writeFacades(outDir).map((path) => readFileSync(path));
    const again = writeFacades(outDir).map((path) => readFileSync(path));
    expect(again).toEqual(first);
  });
});
