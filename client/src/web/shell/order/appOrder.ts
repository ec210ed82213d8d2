// Per-workspace app order, hidden apps and app groups.
import { readJsonSetting, readSetting, storageKeys, writeJsonSetting } from '../settings.ts';
import { isStringArray, orderById, type Preferences } from './workspaceOrder.ts';

export const APP_ORDER_CHANGE_EVENT = 'qv:app-order-change';

export interface AppGroup {
  id: string;
  name: string;
  apps: string[];
  collapsed?: true;
}

type PerWorkspace<T> = Record<string, T>;

const NAME_LIMIT = 40;

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

function unique(names: readonly string[]): string[] {
  return [...new Set(names)];
}

export function normalizeGroupName(name: unknown): string {
  const text = String(name ?? '').replace(/\s+/g, ' ').trim().slice(0, NAME_LIMIT);
  return text === '' ? 'New group' : text;
}

export function newGroupId(): string {
  let id = '';
  while (id.length < 8) id += Math.random().toString(36).slice(2);
  return `g${id.slice(0, 8)}`;
}

export function normalizeAppGroups(value: unknown): AppGroup[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: AppGroup[] = [];
  for (const entry of value) {
    if (!isPlainObject(entry)) continue;
    const { id, name } = entry;
    if (typeof id !== 'string' || id === '' || seen.has(id) || typeof name !== 'string') continue;
    seen.add(id);
    const apps = Array.isArray(entry.apps) ? unique(entry.apps.filter((a): a is string => typeof a === 'string')) : [];
    const group: AppGroup = { id, name: normalizeGroupName(name), apps };
    if (entry.collapsed) group.collapsed = true;
    out.push(group);
  }
  return out;
}

function fire(): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(APP_ORDER_CHANGE_EVENT));
}

function storedMap<T>(key: string, valid: (v: unknown) => v is T): PerWorkspace<T> {
  const value = readJsonSetting<unknown>(key, {});
  if (!isPlainObject(value)) return {};
  const out: PerWorkspace<T> = {};
  for (const [ws, entry] of Object.entries(value)) if (valid(entry)) out[ws] = entry;
  return out;
}

const isGroups = (v: unknown): v is AppGroup[] => Array.isArray(v);

/** Adopts the account's map when it is of the right shape and differs; then this workspace's entry. */
function readPerWorkspace<T>(
  key: string,
  prefKey: string,
  preferences: Preferences,
  workspaceId: string,
  adopt: (value: unknown) => PerWorkspace<T> | null,
  valid: (v: unknown) => v is T,
  empty: () => T,
): T {
  const adopted = preferences && prefKey in preferences ? adopt(preferences[prefKey]) : null;
  if (adopted) {
    const text = JSON.stringify(adopted);
    if (readSetting(key) !== text) writeJsonSetting(key, adopted);
    return adopted[workspaceId] ?? empty();
  }
  return storedMap(key, valid)[workspaceId] ?? empty();
}

function adoptNames(value: unknown): PerWorkspace<string[]> | null {
  if (!isPlainObject(value) || !Object.values(value).every(isStringArray)) return null;
  return value as PerWorkspace<string[]>;
}

function adoptGroups(value: unknown): PerWorkspace<AppGroup[]> | null {
  if (!isPlainObject(value)) return null;
  const out: PerWorkspace<AppGroup[]> = {};
  for (const [ws, groups] of Object.entries(value)) out[ws] = normalizeAppGroups(groups);
  return out;
}

export const readAppOrder = (preferences: Preferences, workspaceId: string) =>
  readPerWorkspace(storageKeys.appOrder, 'appOrder', preferences, workspaceId, adoptNames, isStringArray, () => []);

export const readAppHidden = (preferences: Preferences, workspaceId: string) =>
  readPerWorkspace(storageKeys.appHidden, 'appHidden', preferences, workspaceId, adoptNames, isStringArray, () => []);

export const readAppGroups = (preferences: Preferences, workspaceId: string): AppGroup[] =>
  normalizeAppGroups(
    readPerWorkspace(storageKeys.appGroups, 'appGroups', preferences, workspaceId, adoptGroups, isGroups, () => []),
  );

function writePerWorkspace<T>(key: string, valid: (v: unknown) => v is T, workspaceId: string, entry: T): PerWorkspace<T> {
  const all = { ...storedMap(key, valid), [workspaceId]: entry };
  writeJsonSetting(key, all);
  fire();
  return all;
}

export function setAppOrder(workspaceId: string, names: string[]): PerWorkspace<string[]> {
  return writePerWorkspace(storageKeys.appOrder, isStringArray, workspaceId, [...names]);
}

export function setAppHidden(workspaceId: string, name: string, hidden: boolean): PerWorkspace<string[]> {
  const current = storedMap(storageKeys.appHidden, isStringArray)[workspaceId] ?? [];
  const next = hidden ? unique([...current, name]) : current.filter((n) => n !== name);
  return writePerWorkspace(storageKeys.appHidden, isStringArray, workspaceId, next);
}

export function setAppGroups(workspaceId: string, groups: AppGroup[]): PerWorkspace<AppGroup[]> {
  return writePerWorkspace(storageKeys.appGroups, isGroups, workspaceId, normalizeAppGroups(groups));
}

// --- group edits, each returning a new array ---------------------------------

export function addAppGroup(groups: readonly AppGroup[], name: string, apps: string[] = []): AppGroup[] {
  return [...groups, { id: newGroupId(), name: normalizeGroupName(name), apps: unique(apps) }];
}

export function renameAppGroup(groups: readonly AppGroup[], id: string, name: string): AppGroup[] {
  return groups.map((g) => (g.id === id ? { ...g, name: normalizeGroupName(name) } : g));
}

export function removeAppGroup(groups: readonly AppGroup[], id: string): AppGroup[] {
  return groups.filter((g) => g.id !== id);
}

export function setAppGroupCollapsed(groups: readonly AppGroup[], id: string, collapsed: boolean): AppGroup[] {
  return groups.map((g) => {
    if (g.id !== id) return g;
    const { collapsed: _was, ...rest } = g;
    return collapsed ? { ...rest, collapsed: true } : rest;
  });
}

export function orderAppGroups(groups: readonly AppGroup[], ids: readonly string[]): AppGroup[] {
  return orderById(groups, ids);
}

export function moveAppToGroup(groups: readonly AppGroup[], name: string, groupId: string | null, index?: number): AppGroup[] {
  const stripped = groups.map((g) => ({ ...g, apps: g.apps.filter((a) => a !== name) }));
  if (groupId === null) return stripped;
  return stripped.map((g) => {
    if (g.id !== groupId) return g;
    const at = index === undefined ? g.apps.length : Math.min(Math.max(index, 0), g.apps.length);
    const apps = [...g.apps];
    apps.splice(at, 0, name);
    return { ...g, apps };
  });
}

export function setAppGroupApps(groups: readonly AppGroup[], id: string, names: string[]): AppGroup[] {
  const wanted = unique(names);
  const taken = new Set(wanted);
  return groups.map((g) => (g.id === id ? { ...g, apps: wanted } : { ...g, apps: g.apps.filter((a) => !taken.has(a)) }));
}

export interface AppLike {
  name: string;
  displayName?: string | null;
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
const shownName = (app: AppLike) => app.displayName || app.name;

export function sortAppsByOrder<T extends AppLike>(apps: readonly T[], names: readonly string[]): T[] {
  const rank = new Map<string, number>();
  names.forEach((n, i) => {
    if (!rank.has(n)) rank.set(n, i);
  });
  const listed = apps.filter((a) => rank.has(a.name)).sort((a, b) => rank.get(a.name)! - rank.get(b.name)!);
  const rest = apps.filter((a) => !rank.has(a.name)).sort((a, b) => collator.compare(shownName(a), shownName(b)));
  return [...listed, ...rest];
}

export function groupApps<T extends AppLike>(
  apps: readonly T[],
  groups: readonly AppGroup[],
  sortRest: (rest: T[]) => T[],
): { sections: { group: AppGroup; apps: T[] }[]; loose: T[] } {
  const byName = new Map(apps.map((a) => [a.name, a]));
  const placed = new Set<string>();
  const sections = groups.map((group) => {
    const members: T[] = [];
    for (const name of group.apps) {
      const app = byName.get(name);
      if (!app || placed.has(name)) continue;
      placed.add(name);
      members.push(app);
    }
    return { group, apps: members };
  });
  return { sections, loose: sortRest(apps.filter((a) => !placed.has(a.name))) };
}
