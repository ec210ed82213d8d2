// What the workspace surface offers the screen inside it.
import { createContext, useContext } from 'react';
import type { SyncStatus } from '../workspace/liveWorkspaces.ts';
import type { AppShellInputs } from './AppShell.tsx';

export interface SurfaceContextValue {
  active: boolean;
  publish: (layout: AppShellInputs) => void;
  workspaceSyncStatus: SyncStatus | null;
  searchTick: number;
  openSearch: () => void;
  /** The workspace screen's create, offered by the palette while that screen is shown. */
  setCreateFile: (create: ((path: string) => void) | null) => void;
}

const outside: SurfaceContextValue = { active: false, publish: () => {}, workspaceSyncStatus: null, searchTick: 0, openSearch: () => {}, setCreateFile: () => {} };

export const SurfaceContext = createContext<SurfaceContextValue>(outside);

export function useSurface(): SurfaceContextValue {
  return useContext(SurfaceContext);
}

/** The new layout replaces the stored one unless every key holds the identical value. */
export function sameLayout(a: AppShellInputs | null, b: AppShellInputs): boolean {
  if (!a) return false;
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const key of keys) if (a[key as keyof AppShellInputs] !== b[key as keyof AppShellInputs]) return false;
  return true;
}
