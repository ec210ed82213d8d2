// Where the sync client's start options come from: the page's optional
// `__qvConfig`, its query and its own address.

export const PUBLIC_SERVICE_URL = 'https://quorvane.app';
export const COMPANION_URL = 'http://localhost:45678';

export interface PageConfig {
  local?: boolean;
  panel?: boolean;
  seed?: Record<string, string>;
}

export interface StartOptions {
  mode?: 'local';
  devPanel?: boolean;
  devSeed?: Record<string, string>;
  serverUrl: string;
  sidecarUrl: string;
  wsUrl?: string;
  token?: string;
  workspaceId?: string;
}

const isLoopback = (hostname: string) => hostname === 'localhost' || hostname === '127.0.0.1';

/** The start options a source may set as texts; anything else there is ignored. */
export function textOptions(read: (key: string) => unknown): Partial<StartOptions> {
  const options: Record<string, string> = {};
  for (const key of ['serverUrl', 'sidecarUrl', 'wsUrl', 'token', 'workspaceId']) {
    const value = read(key);
    if (typeof value === 'string') options[key] = value;
  }
  return options;
}

export function readStartOptions(win: Window): StartOptions {
  const query = new URLSearchParams(win.location.search);
  const config = (win as unknown as { __qvConfig?: PageConfig | null }).__qvConfig;
  const options: StartOptions = {
    // A page served from loopback talks to the service that served it.
    serverUrl: isLoopback(win.location.hostname) ? win.location.origin : PUBLIC_SERVICE_URL,
    sidecarUrl: COMPANION_URL,
    ...textOptions((key) => query.get(key)),
  };
  if (config?.local) {
    options.mode = 'local';
    options.devPanel = config.panel;
    options.devSeed = config.seed;
  }
  return options;
}

export type ClientKind = 'local' | 'handshake' | 'direct';

/** Which way the client goes before any configuration arrives. */
export function chooseKind(options: StartOptions, hostname: string, framed: boolean): ClientKind {
  if (options.mode === 'local') return 'local';
  // A page told where to go goes there directly.
  if (options.token || options.wsUrl || options.workspaceId) return 'direct';
  if (framed) return 'handshake';
  const localDevHost = isLoopback(hostname) || hostname === '[::1]' || hostname.endsWith('.localhost');
  return localDevHost ? 'local' : 'direct';
}
