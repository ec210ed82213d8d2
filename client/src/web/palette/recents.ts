// What was opened recently, per workspace and across all of them, kept on
// the device for the palette and the workspace home.
import { readJsonSetting, writeJsonSetting } from '../shell/settings.ts';

export const WORKSPACE_RECENTS_LIMIT = 8;
export const GLOBAL_RECENTS_LIMIT = 12;
export const GLOBAL_RECENTS_KEY = 'qv-jump-recents-global';
export const workspaceRecentsKey = (wsId: string): string => `qv-jump-recents-${wsId}`;

export interface JumpRecent {
  wsId: string;
  id: string;
}

export const fileRecentId = (path: string): string => `file:${path}`;
export const appRecentId = (name: string): string => `app:${name}`;

export function recentsOf(wsId: string): string[] {
  const list = readJsonSetting<unknown>(workspaceRecentsKey(wsId), []);
  return Array.isArray(list) ? list.filter((id): id is string => typeof id === 'string') : [];
}

export function globalRecents(): JumpRecent[] {
  const list = readJsonSetting<unknown>(GLOBAL_RECENTS_KEY, []);
  if (!Array.isArray(list)) return [];
  return list.filter((r): r is JumpRecent => !!r && typeof r.wsId === 'string' && typeof r.id === 'string');
}

export function recordRecent(wsId: string, id: string): void {
  writeJsonSetting(workspaceRecentsKey(wsId), [id, ...recentsOf(wsId).filter((x) => x !== id)].slice(0, WORKSPACE_RECENTS_LIMIT));
  const others = globalRecents().filter((r) => r.wsId !== wsId || r.id !== id);
  writeJsonSetting(GLOBAL_RECENTS_KEY, [{ wsId, id }, ...others].slice(0, GLOBAL_RECENTS_LIMIT));
}
