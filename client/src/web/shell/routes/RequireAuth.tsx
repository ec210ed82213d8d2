// The gate around every signed-in route: the theme, the encryption gate and
// the sign-in screen for anyone not signed in.
import type { ReactNode } from 'react';
import { Outlet } from 'react-router';
import { useAuth } from '../../signin/AuthProvider.tsx';
import { DesktopSignIn } from '../../signin/DesktopSignIn.tsx';
import { useTheme } from '../themes/useTheme.ts';
import { EncryptionGateScreen } from '../../encryption/EncryptionGateScreen.tsx';
import { useEncryptionGate } from '../../encryption/useEncryptionGate.ts';

export function relockMinutes(preferences: unknown): number {
  const value = Number((preferences as Record<string, unknown> | null | undefined)?.e2eeRelockMinutes);
  return Number.isFinite(value) && value > 0 ? value : 0;
}

export const EmptyPage = () => <div data-screen="Empty" style={{ position: 'fixed', inset: 0, background: 'var(--qv-bg)' }} />;

export function RequireAuth({ children }: { children?: ReactNode }) {
  const { user, emailVerified, loading } = useAuth();
  useTheme(user?.preferences);
  const gate = useEncryptionGate(user?.id ?? null, !!user && emailVerified, relockMinutes(user?.preferences));
  if (loading && !user) return <EmptyPage />;
  if (!user) return <DesktopSignIn />;
  if (emailVerified && gate.status !== 'ready') return <EncryptionGateScreen gate={gate} />;
  return <>{children ?? <Outlet />}</>;
}
