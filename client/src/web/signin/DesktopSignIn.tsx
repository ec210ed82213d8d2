// The sign-in screen of the desktop build: the password is typed only in the
// system browser, never in this window.
import { useState, type CSSProperties } from 'react';
import { Button } from '../shell/Button.tsx';
import { resolveServerUrl } from '../shell/desktopSession.ts';
import { readSyncFolder } from '../shell/folders.ts';
import { openExternalUrl } from '../shell/platformServices.ts';
import { ProductMark } from '../shell/ProductMark.tsx';
import { useAuth } from './AuthProvider.tsx';
import { signInWithBrowser } from './signInWithBrowser.ts';

const page: CSSProperties = {
  minHeight: '100vh',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  background: 'var(--qv-bg)',
  color: 'var(--qv-fg)',
  fontFamily: 'var(--qv-sans)',
  padding: 24,
  boxSizing: 'border-box',
};
const column: CSSProperties = { maxWidth: 360, display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 14, textAlign: 'center' };
const mark: CSSProperties = {
  width: 44,
  height: 44,
  borderRadius: '50%',
  background: 'var(--qv-accent)',
  color: 'var(--qv-accent-fg)',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
};
const note: CSSProperties = { margin: 0, color: 'var(--qv-fg-2)', fontSize: 'var(--qv-fz-ui)', lineHeight: 1.5 };
const linkButton: CSSProperties = {
  background: 'none',
  border: 'none',
  padding: 0,
  color: 'var(--qv-accent)',
  cursor: 'pointer',
  font: 'inherit',
  fontSize: 'var(--qv-fz-ui)',
  display: 'inline-flex',
  alignItems: 'center',
  gap: 4,
};

function OutwardArrow() {
  return (
    <svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <path d="M7 17 17 7M8 7h9v9" />
    </svg>
  );
}

export function DesktopSignIn() {
  const { refresh } = useAuth();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const start = async () => {
    setError(null);
    setBusy(true);
    try {
      await signInWithBrowser(readSyncFolder() ?? '');
      await refresh();
    } catch (err) {
      setError(err instanceof Error ? err.message : 'Could not sign in.');
    } finally {
      setBusy(false);
    }
  };

  // Shown on the same error line as a failed sign-in: a newcomer without a
  // browser would otherwise click and see nothing happen.
  const createAccount = async () => {
    setError(null);
    try {
      await openExternalUrl(`${resolveServerUrl().replace(/\/+$/, '')}/register`, 'desktop');
    } catch (err) {
      setError(`Couldn't open the browser to create an account: ${err instanceof Error ? err.message : String(err)}`);
    }
  };

  return (
    <main style={page} data-screen="DesktopSignIn">
      <div style={column}>
        <div style={mark}>
          <ProductMark size={20} />
        </div>
        <h1 style={{ margin: 0, fontSize: 22, fontWeight: 600 }}>Quorvane</h1>
        <p style={note}>Sign in to open your workspaces. They sync to this device and keep working offline.</p>
        <Button onClick={start} disabled={busy}>
          {busy ? 'Waiting for your browser…' : 'Sign in in your browser'}
        </Button>
        <p style={{ ...note, color: 'var(--qv-fg-3)', fontSize: 'var(--qv-fz-meta)' }}>
          Your browser opens the sign-in page, where your password manager works. When you finish there, this window
          signs in on its own.
        </p>
        {busy && (
          <button type="button" style={linkButton} onClick={start}>
            Nothing opened? Try again
          </button>
        )}
        {error !== null && (
          <p role="alert" style={{ ...note, color: 'var(--qv-err)' }}>
            {error}
          </p>
        )}
        <p style={{ ...note, fontSize: 'var(--qv-fz-meta)' }}>
          New here?{' '}
          <button type="button" style={linkButton} onClick={createAccount}>
            Create an account on the web <OutwardArrow />
          </button>
        </p>
      </div>
    </main>
  );
}
