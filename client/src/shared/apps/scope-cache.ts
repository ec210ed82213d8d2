// The workspace's scope locks as last heard from the service, one cache per
// workspace for the whole process. A failed answer keeps the previous one;
// the first failure counts as "no locks", so nothing is hidden by mistake.
import { serviceApi } from '../api/serviceApi.ts';

export interface ScopeLock {
  scopeId: string;
  locked: boolean;
  members: string[];
}

/** The service calls the apps platform makes about scopes. */
export interface ScopesApi {
  getScopes(workspaceId: string): Promise<{ scopes: ScopeLock[] }>;
  setScope(workspaceId: string, scopeId: string, body: { locked: boolean; members?: string[] }): Promise<unknown>;
  relabelFiles(workspaceId: string, fileIds: string[], scopeId: string): Promise<unknown>;
}

export const serviceScopesApi: ScopesApi = serviceApi as unknown as ScopesApi;

interface Entry {
  scopes: ScopeLock[] | null;
  inflight: Promise<void> | null;
  followUp: Promise<void> | null;
}

const entries = new Map<string, Entry>();
const listeners = new Map<string, Set<() => void>>();
let api: ScopesApi = serviceScopesApi;

/** Points the cache at another service client (tests, the agent tools); clears what it holds. */
export function useScopesApi(next: ScopesApi): void {
  api = next;
  entries.clear();
}

function entryOf(ws: string): Entry {
  let entry = entries.get(ws);
  if (!entry) {
    entry = { scopes: null, inflight: null, followUp: null };
    entries.set(ws, entry);
  }
  return entry;
}

function notify(ws: string): void {
  for (const listener of [...(listeners.get(ws) ?? [])]) listener();
}

export function loadScopes(ws: string): Promise<void> {
  const entry = entryOf(ws);
  const request: Promise<void> = api.getScopes(ws).then(
    (answer) => { entry.scopes = Array.isArray(answer?.scopes) ? answer.scopes : []; },
    () => { if (entry.scopes === null) entry.scopes = []; },
  ).finally(() => {
    if (entry.inflight === request) entry.inflight = null;
    notify(ws);
  });
  entry.inflight = request;
  return request;
}

export function ensureScopes(ws: string): Promise<void> {
  const entry = entryOf(ws);
  if (entry.scopes !== null) return Promise.resolve();
  return entry.inflight ?? loadScopes(ws);
}

export function refreshScopes(ws: string): Promise<void> {
  const entry = entryOf(ws);
  if (!entry.inflight) return loadScopes(ws);
  if (!entry.followUp) {
    entry.followUp = entry.inflight.then(() => {
      entry.followUp = null;
      return loadScopes(ws);
    });
  }
  return entry.followUp;
}

export function cachedScopes(ws: string): ScopeLock[] | null {
  return entries.get(ws)?.scopes ?? null;
}

export function onScopesChanged(ws: string, listener: () => void): () => void {
  let set = listeners.get(ws);
  if (!set) {
    set = new Set();
    listeners.set(ws, set);
  }
  set.add(listener);
  return () => {
    const current = listeners.get(ws);
    current?.delete(listener);
    if (current && current.size === 0) listeners.delete(ws);
  };
}
