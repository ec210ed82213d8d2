import { createContext, useContext } from 'react';
import type { Platform } from './platformServices.ts';

/** "desktop" in this build; "web" is the browser build and the default. */
export const PlatformContext = createContext<Platform>('web');

export function usePlatform(): Platform {
  return useContext(PlatformContext);
}
