// The operator pages are for service operators only; everyone else sees a
// plain refusal and none of the page's machinery starts.
import type { ReactNode } from 'react';

export const NOT_AVAILABLE = 'Not available.';

export function isOperator(user: { superAdmin?: unknown } | null | undefined): boolean {
  return user?.superAdmin === true;
}

export function OperatorOnly({ user, children }: { user: { superAdmin?: unknown } | null | undefined; children: ReactNode }) {
  if (isOperator(user)) return <>{children}</>;
  return (
    <div data-screen="NotAvailable" style={{ padding: '28px 32px', color: 'var(--qv-fg-2)' }}>
      {NOT_AVAILABLE}
    </div>
  );
}
