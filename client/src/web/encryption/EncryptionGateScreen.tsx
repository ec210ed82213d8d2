// The full-window screen between sign-in and the workspaces: a locked shell
// around one card that sets up, unlocks or recovers the user's identity.
import { useState, type CSSProperties, type KeyboardEvent } from 'react';
import { passphraseProblem } from '../../shared/crypto/identity.ts';
import { signOutAndReload } from '../signin/signOut.ts';
import { Button } from '../shell/Button.tsx';
import { usePlatform } from '../shell/PlatformContext.tsx';
import { RecoveryKeyPanel } from './RecoveryKeyPanel.tsx';
import type { EncryptionGate } from './useEncryptionGate.ts';
import { bodyText, card, ErrorText, Field, heading, LinkButton, LockIcon, metaText, row } from './ui.tsx';

export const PASSPHRASES_DIFFER = 'Passphrases don’t match.';
export const GATE_ERROR_FALLBACK = 'Could not check your encryption identity.';

const page: CSSProperties = {
  position: 'fixed',
  inset: 0,
  display: 'flex',
  flexDirection: 'column',
  background: 'var(--qv-bg)',
  color: 'var(--qv-fg)',
  fontFamily: 'var(--qv-sans)',
  fontSize: 'var(--qv-fz-ui)',
};
const toolbar: CSSProperties = {
  height: 'var(--qv-toolbar-h)',
  flex: 'none',
  display: 'flex',
  alignItems: 'center',
  padding: '0 14px',
  background: 'var(--qv-bg-sub)',
  borderBottom: '1px solid var(--qv-divider)',
  color: 'var(--qv-fg-2)',
  fontWeight: 600,
};
const sidebar: CSSProperties = {
  width: 264,
  flex: 'none',
  boxSizing: 'border-box',
  padding: '14px 14px',
  background: 'var(--qv-bg-sub)',
  borderRight: '1px solid var(--qv-divider)',
  display: 'flex',
  flexDirection: 'column',
  gap: 10,
};
const content: CSSProperties = {
  flex: 1,
  minWidth: 0,
  overflow: 'auto',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  padding: 24,
  boxSizing: 'border-box',
};
const bar = (width: string): CSSProperties => ({
  height: 10,
  width,
  borderRadius: 'var(--qv-r-1)',
  background: 'var(--qv-bg-sel)',
  opacity: 0.8,
});

function LockedSidebar() {
  return (
    <aside style={sidebar} aria-label="Locked">
      <div style={{ display: 'flex', alignItems: 'center', gap: 6, color: 'var(--qv-fg-3)', fontSize: 'var(--qv-fz-meta)', fontWeight: 600 }}>
        <LockIcon size={12} />
        Locked
      </div>
      {['70%', '55%', '80%', '45%', '62%', '50%'].map((width, i) => (
        <div key={i} style={bar(width)} />
      ))}
    </aside>
  );
}

function SetupForm({ gate }: { gate: EncryptionGate }) {
  const [first, setFirst] = useState('');
  const [second, setSecond] = useState('');
  const problem = first ? passphraseProblem(first) : null;
  const differs = second !== '' && second !== first;
  const canSubmit = !gate.busy && first !== '' && first === second && !passphraseProblem(first);
  const submit = () => {
    if (canSubmit) void gate.submitPassphrase(first);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') submit();
  };
  return (
    <>
      <h1 style={heading}>Set your encryption passphrase</h1>
      <p style={bodyText}>
        Your files are end-to-end encrypted. This passphrase unlocks them on your devices and is{' '}
        <strong style={{ color: 'var(--qv-fg)' }}>separate from your login password</strong>. Choose one you’ll remember. You’ll get a
        one-time recovery key next.
      </p>
      {gate.message && <ErrorText>{gate.message}</ErrorText>}
      <Field label="encryption passphrase" hideLabel placeholder="Encryption passphrase" type="password" autoFocus value={first} onChange={(e) => setFirst(e.target.value)} />
      <Field label="confirm passphrase" hideLabel placeholder="Confirm passphrase" type="password" value={second} onChange={(e) => setSecond(e.target.value)} onKeyDown={onKeyDown} />
      {problem && <p style={{ ...metaText, color: 'var(--qv-err)' }}>{problem}</p>}
      {differs && <p style={{ ...metaText, color: 'var(--qv-err)' }}>{PASSPHRASES_DIFFER}</p>}
      <Button onClick={submit} disabled={!canSubmit}>
        {gate.busy ? 'Working…' : 'Create & continue'}
      </Button>
    </>
  );
}

function UnlockForm({ gate }: { gate: EncryptionGate }) {
  const [useRecovery, setUseRecovery] = useState(false);
  const [passphrase, setPassphrase] = useState('');
  const [recoveryKey, setRecoveryKey] = useState('');
  const [newPassphrase, setNewPassphrase] = useState('');
  const canUnlock = !gate.busy && passphrase !== '';
  const canRecover = !gate.busy && recoveryKey !== '' && newPassphrase !== '';
  const unlock = () => {
    if (canUnlock) void gate.submitPassphrase(passphrase);
  };
  const recover = () => {
    if (canRecover) void gate.submitRecoveryKey(recoveryKey, newPassphrase);
  };
  const onEnter = (action: () => void) => (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') action();
  };
  return (
    <>
      <h1 style={heading}>Unlock Quorvane</h1>
      <p style={bodyText}>Enter your encryption passphrase to unlock your files on this device.</p>
      {useRecovery ? (
        <>
          <Field label="recovery key" hideLabel placeholder="Recovery key" autoFocus spellCheck={false} autoComplete="off" value={recoveryKey} onChange={(e) => setRecoveryKey(e.target.value)} onKeyDown={onEnter(recover)} />
          <Field label="new passphrase" hideLabel placeholder="New passphrase" type="password" value={newPassphrase} onChange={(e) => setNewPassphrase(e.target.value)} onKeyDown={onEnter(recover)} />
          <Button onClick={recover} disabled={!canRecover}>
            {gate.busy ? 'Working…' : 'Recover & set passphrase'}
          </Button>
        </>
      ) : (
        <>
          <Field label="encryption passphrase" hideLabel placeholder="Encryption passphrase" type="password" autoFocus value={passphrase} onChange={(e) => setPassphrase(e.target.value)} onKeyDown={onEnter(unlock)} />
          <Button onClick={unlock} disabled={!canUnlock}>
            {gate.busy ? 'Working…' : 'Unlock'}
          </Button>
        </>
      )}
      {gate.message && <ErrorText>{gate.message}</ErrorText>}
      <div style={{ ...row, justifyContent: 'space-between' }}>
        <LinkButton onClick={() => setUseRecovery(!useRecovery)} disabled={gate.busy}>
          {useRecovery ? 'Use passphrase' : 'Use recovery key'}
        </LinkButton>
        <LinkButton onClick={() => void gate.forgotPassphrase()} disabled={gate.busy}>
          Lost both (start fresh)
        </LinkButton>
      </div>
    </>
  );
}

function CardBody({ gate }: { gate: EncryptionGate }) {
  if (gate.recoveryKey) {
    return (
      <>
        <h1 style={heading}>
          <LockIcon /> Save your recovery key
        </h1>
        <p style={bodyText}>
          This is shown once. If you forget your passphrase, this key is the only way back into your encrypted files. We can’t recover it
          for you.
        </p>
        <RecoveryKeyPanel recoveryKey={gate.recoveryKey} onDismiss={gate.dismissRecoveryKey} forceConfirm />
      </>
    );
  }
  if (gate.status === 'loading') {
    return (
      <p style={{ ...bodyText, textAlign: 'center', padding: '12px 0' }} role="status">
        Checking…
      </p>
    );
  }
  if (gate.status === 'needs-setup') return <SetupForm gate={gate} />;
  if (gate.status === 'needs-unlock') return <UnlockForm gate={gate} />;
  return (
    <>
      <h1 style={heading}>Something went wrong</h1>
      <ErrorText>{gate.message || GATE_ERROR_FALLBACK}</ErrorText>
      <Button onClick={() => window.location.reload()} style={{ alignSelf: 'flex-start' }}>
        Retry
      </Button>
    </>
  );
}

export function EncryptionGateScreen({ gate, reload }: { gate: EncryptionGate; reload?: () => void }) {
  const platform = usePlatform();
  const [signingOut, setSigningOut] = useState(false);
  const signOut = () => {
    setSigningOut(true);
    void signOutAndReload(platform, reload);
  };
  return (
    <div style={page} className="qv-enc-screen" data-screen="EncryptionGate">
      <header style={toolbar}>Quorvane</header>
      <div style={{ flex: 1, minHeight: 0, display: 'flex' }}>
        <LockedSidebar />
        <main style={content}>
          <section style={card}>
            <CardBody gate={gate} />
            <div style={{ borderTop: '1px solid var(--qv-divider)', paddingTop: 12, marginTop: 4 }}>
              <LinkButton onClick={signOut} disabled={signingOut}>
                Sign out
              </LinkButton>
            </div>
          </section>
        </main>
      </div>
    </div>
  );
}
