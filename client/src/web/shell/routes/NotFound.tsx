import { Link } from 'react-router';

export function NotFound({ to = '/', label = 'Back to home' }: { to?: string; label?: string }) {
  return (
    <main
      data-screen="NotFound"
      style={{ minHeight: '100vh', display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 8, color: 'var(--qv-fg)' }}
    >
      <h1 style={{ margin: 0, fontSize: 40 }}>404</h1>
      <p style={{ margin: 0, color: 'var(--qv-fg-2)' }}>Page not found.</p>
      <Link to={to} style={{ color: 'var(--qv-accent)' }}>
        {label}
      </Link>
    </main>
  );
}
