// The user's own order of workspaces and the ones they hide, kept on the
// device and mirrored in the account's preferences.
import { readJsonSetting, storageKeys, writeJsonSetting } from '../settings.ts';

export const ORDER_CHANGE_EVENT = 'qv:order-change';

export type Preferences = Record<string, unknown> | null | undefined;

export function isStringArray(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((v) => typeof v === 'string');
}

function storedIds(key: string): string[] {
  const value = readJsonSetting<unknown>(key, []);
  return isStringArray(value) ? value : [];
}

function fire(name: string): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(name));
}

/** Items by the position of their id in ids; unlisted after, in their own order. */
export function orderById<T extends { id: string }>(items: readonly T[], ids: readonly string[]): T[] {
  if (ids.length === 0) return [...items];
  const rank = new Map<string, number>();
  ids.forEach((id, i) => {
    if (!rank.has(id)) rank.set(id, i);
  });
  const at = (item: T) => rank.get(item.id) ?? ids.length;
  return items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => at(a.item) - at(b.item) || a.index - b.index)
    .map((e) => e.item);
}

export function visibleWorkspaces<T extends { id: string }>(
  items: readonly T[],
  options: { order: readonly string[]; hidden: readonly string[]; includeHidden?: boolean },
): T[] {
  const hidden = new Set(options.hidden);
  const shown = options.includeHidden ? items : items.filter((w) => !hidden.has(w.id));
  return orderById(shown, options.order);
}

/** The order the preferences carry, else the stored one; no side effects (safe in render). */
export function workspaceOrderFrom(preferences?: Preferences): string[] {
  const fromAccount = preferences?.workspaceOrder;
  return isStringArray(fromAccount) ? fromAccount : storedIds(storageKeys.workspaceOrder);
}

export function hiddenWorkspacesFrom(preferences?: Preferences): string[] {
  const fromAccount = preferences?.hiddenWorkspaces;
  return isStringArray(fromAccount) ? fromAccount : storedIds(storageKeys.hiddenWorkspaces);
}

/** Adopts the account's order into local storage when it carries one. Call from effects. */
export function readWorkspaceOrder(preferences?: Preferences): string[] {
  const fromAccount = preferences?.workspaceOrder;
  if (isStringArray(fromAccount)) {
    writeJsonSetting(storageKeys.workspaceOrder, fromAccount);
    fire(ORDER_CHANGE_EVENT);
    return fromAccount;
  }
  return storedIds(storageKeys.workspaceOrder);
}

export function readHiddenWorkspaces(preferences?: Preferences): string[] {
  const fromAccount = preferences?.hiddenWorkspaces;
  if (isStringArray(fromAccount)) {
    writeJsonSetting(storageKeys.hiddenWorkspaces, fromAccount);
    return fromAccount;
  }
  return storedIds(storageKeys.hiddenWorkspaces);
}

export function setWorkspaceOrder(ids: string[]): void {
  writeJsonSetting(storageKeys.workspaceOrder, ids);
  fire(ORDER_CHANGE_EVENT);
}

export function setHiddenWorkspaces(ids: string[]): void {
  writeJsonSetting(storageKeys.hiddenWorkspaces, ids);
  fire(ORDER_CHANGE_EVENT);
}
