// Test helper: components under the desktop program's sign-in context, as the
// shell places them. Only for tests.
import type { ReactNode } from 'react';
import { PlatformContext } from '../shell/PlatformContext.tsx';
import { AuthProvider } from './AuthProvider.tsx';

export function DesktopAuth({ children }: { children: ReactNode }) {
  return (
    <PlatformContext.Provider value="desktop">
      <AuthProvider>{children}</AuthProvider>
    </PlatformContext.Provider>
  );
}
