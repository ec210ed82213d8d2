// @vitest-environment happy-dom
// The public contract: window.qv's members and their argument shapes, and
// the module facades' export lists against the runtime's own namespaces.
import { describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import facades from './facade-exports.json';
import { fakeParent } from './runtime-test-support.ts';
import { startRuntime } from './start-runtime.ts';
import { atLeast, requireText, requireVersion } from './version.ts';

// member → number of declared parameters (functions) or its kind.
const MEMBERS: Record<string, number | string> = {
  ready: 'promise', version: 'string', atLeast: 1, require: 1, workspaceId: 'getter', connected: 'getter', mode: 'getter',
  theme: 'getter', shell: 'object', readFile: 1, writeFile: 2, deleteFile: 1, listFiles: 0, watch: 2, files: 0,
  watchFiles: 1, fileMeta: 1, readBlob: 1, writeBlob: 2, grantedFiles: 0, watchGranted: 1, granted: 'object',
  subscribeFile: 1, subscribeFileDoc: 1, subscribeFileAwareness: 1, unsubscribeFile: 1, whenFileSynced: 1, applyDiff: 3,
  Y: 'object', awarenessProtocol: 'object', user: 0, setLocation: 2, onLocation: 1, openExternal: 1, on: 2, sync: 'object',
};

const qv = startRuntime(fakeParent().env);
qv.ready.catch(() => {});

describe('window.qv', () => {
  it('has exactly the contract members with their argument counts', () => {
    expect(Object.keys(qv).sort()).toEqual(Object.keys(MEMBERS).sort());
    for (const [name, shape] of Object.entries(MEMBERS)) {
      const descriptor = Object.getOwnPropertyDescriptor(qv, name)!;
      if (shape === 'getter') expect([name, typeof descriptor.get]).toEqual([name, 'function']);
      else if (typeof shape === 'number') expect([name, (descriptor.value as () => void).length]).toEqual([name, shape]);
      else if (shape === 'promise') expect(descriptor.value).toBeInstanceOf(Promise);
      else expect([name, typeof descriptor.value]).toEqual([name, shape]);
    }
    expect((window as unknown as { qv: unknown }).qv).toBe(qv);
    expect(qv.version).toBe('1.3.0');
  });

  it('has the shell, granted and sync members', () => {
    expect(Object.keys(qv.shell).sort()).toEqual(['chrome', 'nudge', 'onChrome', 'open']);
    expect(Object.keys(qv.granted).sort()).toEqual([
      'deleteFile', 'readBlob', 'readFile', 'subscribeFile', 'subscribeFileAwareness', 'subscribeFileDoc',
      'unsubscribeFile', 'watch', 'whenFileSynced', 'writeBlob', 'writeFile',
    ]);
    for (const name of ['isLocal', 'sessionMode', 'currentWorkspaceId', 'dataPrefix', 'grants', 'isBrokered', 'dev']) {
      expect(name in qv.sync).toBe(true);
    }
    for (const name of ['connect', 'disconnect', 'readFile', 'writeFile', 'deleteFile', 'listFiles', 'readBlob', 'writeBlob',
      'subscribeFile', 'subscribeFileDoc', 'subscribeFileAwareness', 'unsubscribeFile', 'whenFileSynced', 'on']) {
      expect([name, typeof (qv.sync as unknown as Record<string, unknown>)[name]]).toEqual([name, 'function']);
    }
  });

  it('checks versions', () => {
    for (const [want, ok] of [['1.3', true], ['1.2.9', true], ['1.3.0', true], ['2', false], ['1.4', false], ['1.3.1', false], ['x', true]] as const) {
      expect([want, atLeast(want)]).toEqual([want, ok]);
    }
    expect(() => requireVersion('1.4')).toThrow('[qv] this app needs runtime ≥ 1.4, but the host provides 1.3.0. Update Quorvane.');
    expect(() => qv.require('1.4')).toThrow(requireText('1.4'));
  });

  it('splits large writes into pieces without splitting a surrogate pair', () => {
    const doc = new qv.Y.Doc();
    const text = doc.getText('content');
    const updates: Uint8Array[] = [];
    doc.on('update', (u: Uint8Array) => updates.push(u));
    qv.applyDiff(text, '', 'a'.repeat(300_000));
    expect(updates).toHaveLength(3);
    qv.applyDiff(text, text.toString(), `😀${'a'.repeat(300_000)}`);
    expect(text.toString().startsWith('😀')).toBe(true);
  });
});

describe('module facades', () => {
  it('re-export names the runtime namespaces really have', () => {
    const yjs = facades['yjs.js'].exports;
    expect(yjs).toHaveLength(103);
    for (const name of yjs) expect([name, (qv.Y as Record<string, unknown>)[name] !== undefined]).toEqual([name, true]);
    expect(qv.Y).toBe(Y);
    expect(Object.keys(qv.awarenessProtocol).sort()).toEqual([...facades['y-protocols-awareness.js'].exports].sort());
  });
});
