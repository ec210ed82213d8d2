// Shared by the key layer's tests: a real devservice, clients signed in as its
// users, and an in-memory local storage for the Node environment.
import 'fake-indexeddb/auto';
import http from 'node:http';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { startDevService } from '../../../../devservice/src/app.ts';
import type { DevService } from '../../../../devservice/src/server.ts';
import { httpKeyService } from './http-key-service.ts';
import type { KeyServiceApi } from './service.ts';
import { initCrypto } from './sodium.ts';

export class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  get length() {
    return this.items.size;
  }
  clear() {
    this.items.clear();
  }
  getItem(key: string) {
    return this.items.has(key) ? this.items.get(key)! : null;
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  setItem(key: string, value: string) {
    this.items.set(key, String(value));
  }
}

/** Gives the Node environment a fresh local storage (the page's one in the browser). */
export function freshLocalStorage(): MemoryStorage {
  const storage = new MemoryStorage();
  Object.defineProperty(globalThis, 'localStorage', { value: storage, configurable: true, writable: true });
  return storage;
}

/** Deletes the device key store so each test starts on a blank device. */
export function wipeDeviceStore(): Promise<void> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.deleteDatabase('qv-e2ee');
    request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error);
    request.onblocked = () => resolve();
  });
}

/**
 * Plain HTTP from Node's own client: the happy-dom environment replaces fetch
 * with one that applies a browser's cross-origin rules, which the desktop
 * client's requests (sent from the native side) are not subject to.
 */
export const nodeHttpFetch = ((url: string, init: RequestInit = {}) =>
  new Promise((resolve, reject) => {
    const request = http.request(
      url,
      { method: init.method ?? 'GET', headers: init.headers as Record<string, string> },
      (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (c: Buffer) => chunks.push(c));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8');
          resolve({ status: res.statusCode ?? 0, text: async () => text, json: async () => JSON.parse(text) });
        });
        res.on('error', reject);
      },
    );
    request.on('error', reject);
    request.end(init.body as string | undefined);
  })) as unknown as typeof fetch;

export interface TestPerson {
  userId: string;
  email: string;
  api: KeyServiceApi;
}

export async function startKeyService(): Promise<{ svc: DevService; person(email: string): TestPerson }> {
  const svc = await startDevService();
  return {
    svc,
    person(email: string) {
      const user = svc.addUser({ email });
      return { userId: user.id, email, api: httpKeyService({ base: svc.url, token: svc.createSession(user.id), fetch: nodeHttpFetch }) };
    },
  };
}

type KeyService = Awaited<ReturnType<typeof startKeyService>>;

/**
 * A key service for the tests of the calling file (or describe block), and a
 * device with no identity and empty local storage before each test.
 */
export function useKeyService(): KeyService {
  let started: KeyService | null = null;
  const current = () => {
    if (!started) throw new Error('the key service starts before the first test');
    return started;
  };
  beforeAll(async () => {
    await initCrypto();
    started = await startKeyService();
  });
  afterAll(() => started?.svc.close());
  beforeEach(async () => {
    localStorage.clear();
    await wipeDeviceStore();
  });
  return {
    get svc() {
      return current().svc;
    },
    person: (email) => current().person(email),
  };
}

export const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString('hex');
export const unhex = (text: string) => new Uint8Array(Buffer.from(text, 'hex'));
