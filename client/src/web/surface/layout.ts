// The shell's sizes and the stored sidebar state.
import { readSetting, storageKeys, writeSetting } from '../shell/settings.ts';

export const SIDEBAR = { initial: 264, min: 180, max: 400 } as const;
export const RIGHT_PANEL = { initial: 360, min: 260, max: 600 } as const;
export const NARROW_QUERY = '(max-width: 767px)';
export const TOUCH_QUERY = '(pointer: coarse) and (hover: none)';

export function clampWidth(limits: { min: number; max: number }, width: number): number {
  return Math.min(limits.max, Math.max(limits.min, width));
}

/** The width of a drag: the start width moved by the pointer, inside the limits. */
export function dragWidth(limits: { min: number; max: number }, side: 'left' | 'right', startWidth: number, startX: number, x: number): number {
  const delta = side === 'left' ? x - startX : startX - x;
  return clampWidth(limits, startWidth + delta);
}

export function storedSidebarWidth(): number {
  const text = readSetting(storageKeys.leftWidth);
  const stored = text === null ? NaN : Number(text);
  // Number('') is 0, which counts as nothing stored as well.
  return Number.isFinite(stored) && stored !== 0 ? clampWidth(SIDEBAR, stored) : SIDEBAR.initial;
}

export function storeSidebarWidth(width: number): void {
  writeSetting(storageKeys.leftWidth, String(width));
}

export function storedSidebarCollapsed(narrow: boolean): boolean {
  const stored = readSetting(storageKeys.leftCollapsed);
  if (stored === 'true') return true;
  if (stored === 'false') return false;
  return narrow;
}

export function storeSidebarCollapsed(collapsed: boolean): void {
  writeSetting(storageKeys.leftCollapsed, collapsed ? 'true' : 'false');
}

export function matches(query: string): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia(query).matches;
}
