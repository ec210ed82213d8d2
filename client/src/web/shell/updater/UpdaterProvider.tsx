// One updater for the whole page; it checks once when the page starts.
import { createContext, useContext, useEffect, type ReactNode } from 'react';
import { usePlatform } from '../PlatformContext.tsx';
import { useUpdater, type Updater } from './useUpdater.ts';

const UpdaterContext = createContext<Updater | null>(null);

export function UpdaterProvider({ children }: { children?: ReactNode }) {
  const updater = useUpdater();
  const platform = usePlatform();
  const { checkForUpdate } = updater;
  useEffect(() => {
    if (platform === 'desktop') void checkForUpdate();
  }, [platform, checkForUpdate]);
  return <UpdaterContext.Provider value={updater}>{children}</UpdaterContext.Provider>;
}

/** The page's updater; null outside the provider. */
export function useUpdaterContext(): Updater | null {
  return useContext(UpdaterContext);
}
