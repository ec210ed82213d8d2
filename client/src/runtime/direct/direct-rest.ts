// Direct mode's REST calls: to the local companion when the page came with a
// socket URL or works offline, else to the service. Sandboxed apps alone
// reach blobs, so here those only refuse.
import type { StartOptions } from '../start-options.ts';

export const HEALTH_TIMEOUT_MS = 2000;

export const trimSlash = (url: string) => url.replace(/\/+$/, '');

export interface TreeEntry {
  path: string;
  sizeBytes: number;
}

export type DirectRest = ReturnType<typeof directRest>;

/**
 * The options are read on every request: the shell's configuration may set
 * the addresses and the token after this was made, and later replace the token.
 */
export function directRest(options: StartOptions, offline: () => boolean) {
  /** Sends one request; a failed status rejects as "<operation> failed: <status>". */
  async function request(base: string, path: string, operation: string, init: RequestInit = {}): Promise<Response> {
    const { token } = options;
    const response = await fetch(`${trimSlash(base)}${path}`, {
      ...init,
      headers: token ? { ...init.headers, Authorization: `Bearer ${token}` } : init.headers,
      // Without a token the service knows the page by its own cookies.
      credentials: !token && base === options.serverUrl ? 'include' : 'same-origin',
    });
    if (!response.ok) throw new Error(`${operation} failed: ${response.status}`);
    return response;
  }

  const workspaceRequest = (operation: string, path: string, init?: RequestInit) =>
    request(
      options.wsUrl || offline() ? options.sidecarUrl : options.serverUrl,
      `/api/workspaces/${encodeURIComponent(options.workspaceId ?? '')}${path}`,
      operation,
      init,
    );
  // Each segment encoded on its own, so "#", "?" and "%" stay part of the name.
  const fileRequest = (operation: string, path: string, init?: RequestInit) =>
    workspaceRequest(operation, `/files/${path.split('/').map(encodeURIComponent).join('/')}`, init);
  const sandboxOnly = async (operation: string): Promise<never> => {
    throw new Error(`${operation} is only available to sandboxed apps`);
  };

  return {
    readFile: async (path: string) => (await fileRequest('readFile', path)).text(),

    async writeFile(path: string, text: string): Promise<void> {
      await fileRequest('writeFile', path, { method: 'PUT', headers: { 'Content-Type': 'text/plain' }, body: text });
    },

    async deleteFile(path: string): Promise<void> {
      await fileRequest('deleteFile', path, { method: 'DELETE' });
    },

    async listFiles(): Promise<TreeEntry[]> {
      const body = (await (await workspaceRequest('listFiles', '/tree')).json()) as unknown;
      const list: unknown[] = Array.isArray(body) ? body : ((body as { files?: unknown[] })?.files ?? []);
      // An entry is a path, or an object with one and maybe its size.
      return list.flatMap((item): TreeEntry[] => {
        const { path = item, sizeBytes } = (item ?? {}) as { path?: unknown; sizeBytes?: unknown };
        return typeof path === 'string' ? [{ path, sizeBytes: typeof sizeBytes === 'number' ? sizeBytes : 0 }] : [];
      });
    },

    readBlob: () => sandboxOnly('readBlob'),
    writeBlob: () => sandboxOnly('writeBlob'),

    /** The companion answers its health check in time. */
    companionHealthy: (): Promise<boolean> =>
      request(options.sidecarUrl, '/api/health', 'companionHealthy', { signal: AbortSignal.timeout(HEALTH_TIMEOUT_MS) })
        .then(() => true, () => false),

    /** The signed-in user, or null for no session or no answer. */
    sessionUser: (): Promise<unknown> =>
      request(options.serverUrl, '/api/auth/get-session', 'sessionUser')
        .then((response) => response.json())
        .then((body: { session?: { user?: unknown }; user?: unknown } | null) => body?.session?.user ?? body?.user ?? null, () => null),

    workspaces: async (): Promise<unknown> => (await request(options.serverUrl, '/api/workspaces', 'fetchWorkspaces')).json(),
  };
}
