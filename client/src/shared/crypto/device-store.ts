// Secrets at rest on this device: an IndexedDB key-value store whose records
// are sealed under a non-extractable AES-GCM key that never leaves the browser.

import { inKeyValueStore, type KeyValueDb } from '../key-value-db.ts';

export const DEVICE_DB_NAME = 'qv-e2ee';
const DB_VERSION = 1;
const STORE = 'kv';
const DEVICE_KEY_RECORD = 'device-key';

/** A device-sealed value; plain number arrays so the record clones everywhere. */
export interface DeviceSealed {
  iv: number[];
  ct: number[];
}

const DEVICE_DB: KeyValueDb = { name: DEVICE_DB_NAME, version: DB_VERSION, store: STORE, label: 'device key store' };

function withStore<T>(mode: IDBTransactionMode, run: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  return inKeyValueStore(DEVICE_DB, mode, run);
}

export function storeGet<T = unknown>(key: string): Promise<T | undefined> {
  return withStore('readonly', (store) => store.get(key) as IDBRequest<T | undefined>);
}

export async function storePut(key: string, value: unknown): Promise<void> {
  await withStore('readwrite', (store) => store.put(value, key));
}

/** Writes only when the key is free; rejects with a ConstraintError otherwise. */
async function storeAdd(key: string, value: unknown): Promise<void> {
  await withStore('readwrite', (store) => store.add(value, key));
}

export async function storeDelete(key: string): Promise<void> {
  await withStore('readwrite', (store) => store.delete(key));
}

export async function storeKeys(): Promise<string[]> {
  const keys = await withStore('readonly', (store) => store.getAllKeys());
  return keys.map(String);
}

export async function storeDeleteByPrefix(prefix: string): Promise<void> {
  const keys = await storeKeys();
  await Promise.all(keys.filter((k) => k.startsWith(prefix)).map((k) => storeDelete(k)));
}

let pendingDeviceKey: Promise<CryptoKey> | null = null;

async function loadOrCreateDeviceKey(): Promise<CryptoKey> {
  const existing = await storeGet<CryptoKey>(DEVICE_KEY_RECORD);
  if (existing) return existing;
  const fresh = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
  try {
    await storeAdd(DEVICE_KEY_RECORD, fresh);
    return fresh;
  } catch (err) {
    // Another page of this origin made one first: theirs is the device key,
    // or everything it already sealed would become unreadable.
    const winner = await storeGet<CryptoKey>(DEVICE_KEY_RECORD);
    if (winner) return winner;
    throw err;
  }
}

/** The device's AES-GCM key, created on first use; concurrent callers share one lookup. */
export function deviceKey(): Promise<CryptoKey> {
  if (!pendingDeviceKey) {
    const run = loadOrCreateDeviceKey().finally(() => {
      if (pendingDeviceKey === run) pendingDeviceKey = null;
    });
    pendingDeviceKey = run;
  }
  return pendingDeviceKey;
}

export async function deviceSeal(bytes: Uint8Array): Promise<DeviceSealed> {
  const key = await deviceKey();
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const ct = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, bytes as BufferSource));
  return { iv: Array.from(iv), ct: Array.from(ct) };
}

/** Rejects when the record was sealed under another device key or is not a sealed record. */
export async function deviceOpen(record: DeviceSealed): Promise<Uint8Array> {
  if (!record || !Array.isArray(record.iv) || !Array.isArray(record.ct)) throw new Error('not a device-sealed record');
  const key = await deviceKey();
  const plain = await crypto.subtle.decrypt(
    { name: 'AES-GCM', iv: new Uint8Array(record.iv) },
    key,
    new Uint8Array(record.ct),
  );
  return new Uint8Array(plain);
}

export function deviceSealText(text: string): Promise<DeviceSealed> {
  return deviceSeal(new TextEncoder().encode(text));
}

export async function deviceOpenText(record: DeviceSealed): Promise<string> {
  return new TextDecoder().decode(await deviceOpen(record));
}

export async function putSealed(key: string, bytes: Uint8Array): Promise<void> {
  await storePut(key, await deviceSeal(bytes));
}

/** Absent or unopenable records read as null; only a store that will not open rejects. */
export async function getSealed(key: string): Promise<Uint8Array | null> {
  const record = await storeGet<DeviceSealed>(key);
  if (record === undefined || record === null) return null;
  try {
    return await deviceOpen(record);
  } catch {
    return null;
  }
}
