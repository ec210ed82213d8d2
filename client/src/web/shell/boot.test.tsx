// @vitest-environment happy-dom
import { waitFor } from '@testing-library/react';
import { act } from 'react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { getApiBase, getApiToken, serviceFetch, setApiBase, setApiToken, setServiceFetch } from '../../shared/api/request.ts';
import { serviceApi } from '../../shared/api/serviceApi.ts';
import { keyServiceApi, setKeyServiceApi } from '../../shared/crypto/service.ts';
import { bootDesktop } from './boot.tsx';
import { qvFs } from './fsCommands.ts';
import { stubNative } from './testNative.ts';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

let native: ReturnType<typeof stubNative> | null = null;
let unmount: (() => void) | null = null;

afterEach(() => {
  unmount?.();
  unmount = null;
  native?.remove();
  native = null;
  localStorage.clear();
  document.documentElement.className = '';
  document.body.innerHTML = '';
  delete (window as any).qvFs;
  setServiceFetch(null);
  setApiToken(null);
  setApiBase('');
  setKeyServiceApi(null);
});

async function boot(loadCrypto = vi.fn(async () => undefined)) {
  const container = document.createElement('div');
  container.id = 'root';
  document.body.append(container);
  let root!: ReturnType<typeof bootDesktop>;
  await act(async () => {
    root = bootDesktop(container, { loadCrypto });
  });
  unmount = () => act(() => root.unmount());
  return { container, loadCrypto };
}

describe('desktop boot', () => {
  test('a first start: class, fetch, API base, crypto, sync folder, qvFs, tree', async () => {
    native = stubNative({
      'plugin:path|resolve_directory': () => '/home/tess/',
      'plugin:http|fetch': () => Promise.reject('url not allowed by the scope'),
    });
    localStorage.setItem('qv-server-url', ' http://localhost:4000 ');
    const { container, loadCrypto } = await boot();

    expect(document.documentElement.classList.contains('qv-desktop')).toBe(true);
    expect(getApiBase()).toBe('http://localhost:4000');
    expect(getApiToken()).toBeNull();
    expect(loadCrypto).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem('qv-sync-folder')).toBe('/home/tess/Quorvane');
    expect(window.qvFs).toBe(qvFs);
    expect(keyServiceApi()).toBe(serviceApi);

    // The service fetch now goes through the native HTTP service.
    const err = await serviceFetch('http://localhost:4000/api/health').catch((e) => e);
    expect(err).toBeInstanceOf(TypeError);
    expect(err.message).toBe('url not allowed by the scope');
    expect(native.calls.some(([cmd]) => cmd === 'plugin:http|fetch')).toBe(true);

    // Signed out: the routes show the sign-in screen.
    expect(container.querySelector('[data-screen="DesktopSignIn"]')).not.toBeNull();
    expect(container.textContent).toContain('Sign in in your browser');
  });

  test('a restored session asks the service for the user through the native HTTP service', async () => {
    const body = btoa('{"id":"u1","name":"Tess","emailVerified":true,"preferences":{}}');
    native = stubNative({
      'plugin:path|resolve_directory': () => '/home/tess',
      'plugin:http|fetch': () => 7,
      'plugin:http|fetch_send': () => ({ status: 200, statusText: 'OK', url: '', headers: [['content-type', 'application/json']], rid: 8 }),
      'plugin:http|fetch_read_body': () => body,
      'plugin:updater|check': () => null,
      qv_take_pending_deep_link: () => null,
    });
    localStorage.setItem('qv-server-url', 'http://localhost:4000');
    localStorage.setItem(
      'qv-desktop-session',
      JSON.stringify({ serverUrl: 'http://localhost:4000', token: 'tok-1', userName: 'T', userEmail: null, userId: 'u1' }),
    );
    await boot();
    await waitFor(() => expect(JSON.parse(localStorage.getItem('qv:last-user') ?? 'null')).toMatchObject({ name: 'Tess' }));
    const [, args] = native.calls.find(([cmd, a]) => cmd === 'plugin:http|fetch' && a.clientConfig.url.endsWith('/api/user/me'))!;
    expect(args.clientConfig).toMatchObject({ method: 'GET', url: 'http://localhost:4000/api/user/me', data: null });
  });

  test('a stored session of the current service sets base and bearer; one of another service does not count', async () => {
    native = stubNative({ 'plugin:path|resolve_directory': () => '/home/tess' });
    localStorage.setItem('qv-server-url', 'http://localhost:4000');
    localStorage.setItem('qv-sync-folder', '/data/sync');
    localStorage.setItem(
      'qv-desktop-session',
      JSON.stringify({ serverUrl: 'http://localhost:4000', token: 'tok-1', userName: 'T', userEmail: 't@x', userId: 'u1' }),
    );
    await boot();
    expect([getApiBase(), getApiToken()]).toEqual(['http://localhost:4000', 'tok-1']);
    expect(localStorage.getItem('qv-sync-folder')).toBe('/data/sync');
    unmount?.();
    unmount = null;

    setApiToken(null);
    localStorage.setItem('qv-server-url', 'http://localhost:5000/');
    await boot();
    expect([getApiBase(), getApiToken()]).toEqual(['http://localhost:5000', null]);
    expect(localStorage.getItem('qv-desktop-session')).not.toBeNull();
  });

  test('a failing crypto load and a missing home folder do not stop the boot', async () => {
    native = stubNative({ 'plugin:path|resolve_directory': () => Promise.reject('no home') });
    const { container } = await boot(vi.fn(() => Promise.reject(new Error('wasm blocked'))));
    expect(container.textContent).toContain('Quorvane');
    expect(localStorage.getItem('qv-sync-folder')).toBe('Quorvane');
  });

  test('with no native object at all the page still renders', async () => {
    const { container } = await boot();
    expect(container.querySelector('[data-screen="DesktopSignIn"]')).not.toBeNull();
  });
});
