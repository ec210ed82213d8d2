// The operator pages are for service operators only; everyone else sees a
// plain refusal and none of the page's machinery starts.
import type { ReactNode } from 'react';

export const NOT_AVAILABLE = 'Not available.';

/** Any user record: only an explicit `superAdmin: true` counts. */
type AnyUser = object | null | undefined;

export function isOperator(user: AnyUser): boolean {
  return (user as { superAdmin?: unknown } | null | undefined)?.superAdmin === true;
}

export function OperatorOnly({ user, children }: { user: AnyUser; children: ReactNode }) {
  if (isOperator(user)) return <>{children}</>;
  return (
    <div data-screen="NotAvailable" style={{ padding: '28px 32px', color: 'var(--qv-fg-2)' }}>
      {NOT_AVAILABLE}
    </div>
  );
}
