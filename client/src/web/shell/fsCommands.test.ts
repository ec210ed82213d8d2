import { afterEach, expect, test } from 'vitest';
import { fsDelete, fsList, fsRead, fsReadBytes, fsWrite, fsWriteBytes, qvFs, registerApp } from './fsCommands.ts';
import { stubNative } from './testNative.ts';

let native: ReturnType<typeof stubNative> | null = null;
afterEach(() => {
  native?.remove();
  native = null;
});

test('each wrapper sends its command with the argument keys of the native side', async () => {
  native = stubNative({
    qv_fs_read: () => 'text',
    qv_fs_read_bytes: () => 'AAEC/w==',
    qv_fs_write: () => null,
    qv_fs_write_bytes: () => null,
    qv_fs_delete: () => null,
    qv_fs_list: () => [{ path: 'a.txt', size: 4 }],
    qv_register_app: () => null,
  });
  expect(await fsRead('/ws', 'a.txt')).toBe('text');
  expect([...(await fsReadBytes('/ws', 'b.bin'))]).toEqual([0, 1, 2, 255]);
  expect(await fsWrite('/ws', 'a.txt', 'hi')).toBeUndefined();
  await fsWriteBytes('/ws', 'b.bin', new Uint8Array([0, 1, 2, 255]));
  await fsDelete('/ws', 'a.txt');
  expect(await fsList('/ws')).toEqual([{ path: 'a.txt', size: 4 }]);
  await registerApp('h1', '/ws', 'todo', '1.0.0', "default-src 'self'");
  await registerApp('h2', '/ws', 'todo', '1.0.0');
  expect(native.calls).toEqual([
    ['qv_fs_read', { base: '/ws', path: 'a.txt' }],
    ['qv_fs_read_bytes', { base: '/ws', path: 'b.bin' }],
    ['qv_fs_write', { base: '/ws', path: 'a.txt', content: 'hi' }],
    ['qv_fs_write_bytes', { base: '/ws', path: 'b.bin', contentB64: 'AAEC/w==' }],
    ['qv_fs_delete', { base: '/ws', path: 'a.txt' }],
    ['qv_fs_list', { base: '/ws' }],
    ['qv_register_app', { host: 'h1', dir: '/ws', app: 'todo', version: '1.0.0', csp: "default-src 'self'" }],
    ['qv_register_app', { host: 'h2', dir: '/ws', app: 'todo', version: '1.0.0', csp: null }],
  ]);
  // A file's contents come back as a response body, not a script value of the window process.
  expect(native.withOptions).toEqual([
    ['qv_fs_read', { longReply: true }],
    ['qv_fs_read_bytes', { longReply: true }],
  ]);
});

test('a native failure reaches the caller as the plain text', async () => {
  native = stubNative({ qv_fs_read: () => Promise.reject('path escapes workspace') });
  await expect(fsRead('/ws', '../x')).rejects.toBe('path escapes workspace');
});

test('window.qvFs holds exactly the seven wrappers', () => {
  expect(Object.keys(qvFs).sort()).toEqual(['fsDelete', 'fsList', 'fsRead', 'fsReadBytes', 'fsWrite', 'fsWriteBytes', 'registerApp']);
});
