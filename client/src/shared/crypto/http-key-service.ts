// A plain fetch client for the key endpoints, following the REST client's
// conventions (bearer header, JSON bodies, "<status>: <body>" errors with a
// `status`). The web client passes its `serviceApi` instead; the agent tools
// and tests use this one.
import type { KeyServiceApi } from './service.ts';

export interface HttpKeyServiceOptions {
  base: string;
  token: string | null;
  fetch?: typeof fetch;
}

export function httpKeyService(options: HttpKeyServiceOptions): KeyServiceApi {
  const base = options.base.endsWith('/') ? options.base.slice(0, -1) : options.base;
  const doFetch = options.fetch ?? fetch;

  async function json<T>(path: string, method = 'GET', body?: unknown): Promise<T> {
    const headers: Record<string, string> = {};
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (options.token) headers.Authorization = `Bearer ${options.token}`;
    const res = await doFetch(base + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    if (res.status < 200 || res.status > 299) {
      const text = await res.text().catch(() => '');
      throw Object.assign(new Error(`${res.status}: ${text}`), { status: res.status });
    }
    return (await res.json()) as T;
  }

  return {
    getMyIdentity: () => json('/api/keys/identity/mine'),
    setupIdentity: (envelope) => json('/api/keys/identity', 'POST', envelope),
    getMyWorkspaceKey: (id) => json(`/api/workspaces/${id}/key/mine`),
    putWorkspaceKeyGrants: (id, grants, extra = {}) => json(`/api/workspaces/${id}/keygrants`, 'POST', { grants, ...extra }),
    listWorkspaceKeys: (id) => json(`/api/workspaces/${id}/keys`),
    getLegacyOrgGrant: (id) => json(`/api/workspaces/${id}/legacy-org-grant`),
    getInviteeKey: (id, email) => json(`/api/workspaces/${id}/invitee-key?email=${encodeURIComponent(email)}`),
    setWorkspaceEncryptionPolicy: (id, autoGrant) => json(`/api/workspaces/${id}/encryption-policy`, 'POST', { autoGrant }),
    revokeWorkspaceKeyGrant: (id, userId) => json(`/api/workspaces/${id}/keygrants/revoke`, 'POST', { userId }),
    listWorkspaces: () => json('/api/workspaces'),
  };
}
