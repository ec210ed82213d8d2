// Stands in for a workspace while its key is loading, waiting for a grant or
// failing; offers a full reset of this device when nothing else helps.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { reloadHome, signOut, signOutAndReload } from '../signin/signOut.ts';
import { Button } from '../shell/Button.tsx';
import { usePlatform } from '../shell/PlatformContext.tsx';
import type { WorkspaceKeyState } from '../sync/useWorkspaceKey.ts';
import { bodyText, card, ErrorText, heading, LockIcon, row, WorkingDots } from './ui.tsx';

const page: CSSProperties = {
  minHeight: '100%',
  height: '100%',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  padding: 24,
  boxSizing: 'border-box',
  background: 'var(--qv-bg)',
  fontFamily: 'var(--qv-sans)',
  fontSize: 'var(--qv-fz-ui)',
};

export interface EncryptedWorkspaceScreenProps {
  state: WorkspaceKeyState;
  workspaceName: string;
  /** Loads "/" as a new page after a sign-out; tests pass their own. */
  reload?: () => void;
  /** Reloads the current page; tests pass their own. */
  reloadPage?: () => void;
}

export function EncryptedWorkspaceScreen({ state, workspaceName, reload = reloadHome, reloadPage = () => window.location.reload() }: EncryptedWorkspaceScreenProps) {
  const platform = usePlatform();
  const [confirmReset, setConfirmReset] = useState(false);
  const [signingOut, setSigningOut] = useState<'plain' | 'full' | null>(null);
  const isError = state.status === 'error';
  const busy = signingOut !== null;
  // Keyboard focus follows the question: the safe answer first, and back to the opener when it closes.
  const cardRef = useRef<HTMLElement>(null);
  const asked = useRef(false);
  useEffect(() => {
    const focus = (role: string) => cardRef.current?.querySelector<HTMLButtonElement>(`[data-reset="${role}"]`)?.focus();
    if (confirmReset) focus('cancel');
    else if (asked.current) focus('open');
    asked.current = confirmReset;
  }, [confirmReset]);

  const plainSignOut = () => {
    setSigningOut('plain');
    void signOutAndReload(platform, reload);
  };
  const resetDevice = async () => {
    setSigningOut('full');
    // The full sign-out wipes every local copy and key of this device.
    await signOut(platform, { full: true });
    reload();
  };

  return (
    <div style={page} className="qv-enc-screen" data-screen="EncryptedWorkspace">
      <section style={card} ref={cardRef}>
        <h1 style={heading}>
          <LockIcon /> Encrypted workspace
        </h1>
        <p style={{ ...bodyText, color: 'var(--qv-fg)', fontWeight: 600 }}>{workspaceName}</p>
        {state.status === 'loading' && (
          <p style={bodyText} role="status">
            Unlocking…
          </p>
        )}
        {state.status === 'waiting-for-grant' && (
          <>
            <p style={bodyText}>{state.message}</p>
            {/* It checks again by itself: show that something is still going on. */}
            <WorkingDots />
          </>
        )}
        {isError && state.message && <ErrorText>{state.message}</ErrorText>}
        {confirmReset ? (
          <div
            style={{ display: 'flex', flexDirection: 'column', gap: 12, borderTop: '1px solid var(--qv-divider)', paddingTop: 14 }}
            onKeyDown={(event) => {
              if (event.key === 'Escape' && !busy) setConfirmReset(false);
            }}
          >
            <p style={bodyText}>
              Reset clears <strong style={{ color: 'var(--qv-fg)' }}>all Quorvane data on this device</strong> (the session and every cached
              file) and starts fresh. Your workspaces stay safe on the server. This can't be undone.
            </p>
            <div style={row}>
              <Button onClick={() => void resetDevice()} disabled={busy} style={{ background: 'var(--qv-err)', color: 'var(--qv-accent-fg)' }}>
                {signingOut === 'full' ? 'Resetting…' : 'Reset this device'}
              </Button>
              <Button data-reset="cancel" variant="secondary" onClick={() => setConfirmReset(false)} disabled={busy}>
                Cancel
              </Button>
            </div>
          </div>
        ) : (
          <div style={{ ...row, borderTop: '1px solid var(--qv-divider)', paddingTop: 14 }}>
            {isError && (
              <Button onClick={reloadPage} disabled={busy}>
                Reload
              </Button>
            )}
            <Button variant="secondary" onClick={plainSignOut} disabled={busy}>
              Sign out
            </Button>
            {isError && (
              <Button
                data-reset="open"
                variant="secondary"
                onClick={() => setConfirmReset(true)}
                disabled={busy}
                style={{ marginLeft: 'auto', color: 'var(--qv-err)' }}
              >
                Reset this device
              </Button>
            )}
          </div>
        )}
      </section>
    </div>
  );
}
