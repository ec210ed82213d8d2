// Local-storage settings. Every access swallows exceptions, so a full or
// forbidden storage behaves as empty.

export const storageKeys = {
  mode: 'qv-mode',
  modeLegacy: 'qv-theme',
  colorTheme: 'qv-color-theme',
  customTheme: 'qv-custom-theme',
  themeVars: 'qv-theme-vars',
  workspaceOrder: 'qv-workspace-order',
  hiddenWorkspaces: 'qv-hidden-workspaces',
  appOrder: 'qv-app-order',
  appHidden: 'qv-app-hidden',
  appGroups: 'qv-app-groups',
  leftCollapsed: 'qv-left-collapsed',
  leftWidth: 'qv-left-width',
  desktopServerUrl: 'qv-server-url',
  desktopSession: 'qv-desktop-session',
  syncFolder: 'qv-sync-folder',
  workspaceFolders: 'qv-workspace-folders',
  lastUser: 'qv:last-user',
  agentApiEnabled: 'qv-agent-api-enabled',
  appMetaCache: 'qv-app-meta',
} as const;

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readSetting(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeSetting(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // full or forbidden storage: nothing is kept
  }
}

export function removeSetting(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // forbidden storage: nothing to remove
  }
}

export function readJsonSetting<T>(key: string, fallback: T): T {
  const text = readSetting(key);
  if (text === null) return fallback;
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export function writeJsonSetting(key: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  writeSetting(key, text);
}
