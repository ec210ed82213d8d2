// Direct mode's REST calls: to the local companion when the page came with a
// socket URL or works offline, else to the service.

export const HEALTH_TIMEOUT_MS = 2000;

export interface RestTarget {
  serverUrl: string;
  sidecarUrl: string;
  wsUrl?: string;
  /** Read on every request: a later configuration may replace it. */
  token: () => string | undefined;
  workspaceId: string;
  fetch: typeof fetch;
}

/** Each segment encoded on its own, so "#", "?" and "%" stay part of the name. */
export function encodePath(path: string): string {
  return path.split('/').map(encodeURIComponent).join('/');
}

const trimSlash = (url: string) => url.replace(/\/+$/, '');

export interface TreeEntry {
  path: string;
  sizeBytes: number;
}

export class DirectRest {
  constructor(private readonly target: RestTarget, private readonly offline: () => boolean) {}

  #useCompanion(): boolean {
    return Boolean(this.target.wsUrl) || this.offline();
  }

  #request(base: string, path: string, init: RequestInit = {}): Promise<Response> {
    const headers = new Headers(init.headers);
    const token = this.target.token();
    if (token) headers.set('Authorization', `Bearer ${token}`);
    // Without a token the service knows the page by its own cookies.
    const credentials: RequestCredentials = !token && base === this.target.serverUrl ? 'include' : 'same-origin';
    return this.target.fetch(`${trimSlash(base)}${path}`, { ...init, headers, credentials });
  }

  #fileRequest(path: string, init?: RequestInit): Promise<Response> {
    const base = this.#useCompanion() ? this.target.sidecarUrl : this.target.serverUrl;
    return this.#request(base, `/api/workspaces/${encodeURIComponent(this.target.workspaceId)}/files/${encodePath(path)}`, init);
  }

  async readFile(path: string): Promise<string> {
    const response = await this.#fileRequest(path);
    if (!response.ok) throw new Error(`readFile failed: ${response.status}`);
    return response.text();
  }

  async writeFile(path: string, text: string): Promise<void> {
    const response = await this.#fileRequest(path, { method: 'PUT', headers: { 'Content-Type': 'text/plain' }, body: text });
    if (!response.ok) throw new Error(`writeFile failed: ${response.status}`);
  }

  async deleteFile(path: string): Promise<void> {
    const response = await this.#fileRequest(path, { method: 'DELETE' });
    if (!response.ok) throw new Error(`deleteFile failed: ${response.status}`);
  }

  async listFiles(): Promise<TreeEntry[]> {
    const base = this.#useCompanion() ? this.target.sidecarUrl : this.target.serverUrl;
    const response = await this.#request(base, `/api/workspaces/${encodeURIComponent(this.target.workspaceId)}/tree`);
    if (!response.ok) throw new Error(`listFiles failed: ${response.status}`);
    const body = (await response.json()) as unknown;
    const list = Array.isArray(body) ? body : ((body as { files?: unknown[] })?.files ?? []);
    return list.flatMap((item): TreeEntry[] => {
      if (typeof item === 'string') return [{ path: item, sizeBytes: 0 }];
      const { path, sizeBytes } = (item ?? {}) as { path?: unknown; sizeBytes?: unknown };
      return typeof path === 'string' ? [{ path, sizeBytes: typeof sizeBytes === 'number' ? sizeBytes : 0 }] : [];
    });
  }

  /** The companion answers its health check in time. */
  async companionHealthy(timeoutMs = HEALTH_TIMEOUT_MS): Promise<boolean> {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), timeoutMs);
    try {
      const response = await this.#request(this.target.sidecarUrl, '/api/health', { signal: controller.signal });
      return response.ok;
    } catch {
      return false;
    } finally {
      clearTimeout(timer);
    }
  }

  async sessionUser(): Promise<unknown> {
    try {
      const response = await this.#request(this.target.serverUrl, '/api/auth/get-session');
      if (!response.ok) return null;
      const body = (await response.json()) as { session?: { user?: unknown }; user?: unknown } | null;
      return body?.session?.user ?? body?.user ?? null;
    } catch {
      return null;
    }
  }

  async workspaces(): Promise<unknown> {
    const response = await this.#request(this.target.serverUrl, '/api/workspaces');
    if (!response.ok) throw new Error(`fetchWorkspaces failed: ${response.status}`);
    return response.json();
  }
}
