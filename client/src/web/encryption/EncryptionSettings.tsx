// The Encryption section of the account's Security tab: the verification
// code, changing the passphrase, a new recovery key, and the auto-lock.
import { useEffect, useState, type CSSProperties, type FormEvent } from 'react';
import { Link } from 'react-router';
import { loadDeviceIdentity } from '../../shared/crypto/device-identity.ts';
import { identityCode, passphraseProblem, publicIdentity } from '../../shared/crypto/identity.ts';
import { changePassphraseOnServer, regenerateRecoveryKeyOnServer } from '../../shared/crypto/identity-envelope.ts';
import { Button } from '../shell/Button.tsx';
import { RecoveryKeyPanel } from './RecoveryKeyPanel.tsx';
import { bodyText, ErrorText, Field, metaText, sectionLabel, textLinkStyle } from './ui.tsx';

export const RELOCK_CHOICES: { minutes: number; label: string }[] = [
  { minutes: 0, label: 'Never' },
  { minutes: 15, label: 'After 15 minutes' },
  { minutes: 60, label: 'After 1 hour' },
  { minutes: 480, label: 'After 8 hours' },
];

const block: CSSProperties = { display: 'flex', flexDirection: 'column', gap: 10, maxWidth: 420 };
const selectStyle: CSSProperties = {
  height: 32,
  padding: '0 8px',
  background: 'var(--qv-bg)',
  color: 'var(--qv-fg)',
  border: '1px solid var(--qv-border-strong)',
  borderRadius: 'var(--qv-r-2)',
  font: 'inherit',
  fontSize: 'var(--qv-fz-ui)',
  alignSelf: 'flex-start',
};

function messageOf(err: unknown, fallback: string): string {
  return err instanceof Error && err.message ? err.message : fallback;
}

function VerificationCode({ userId }: { userId: string }) {
  const [code, setCode] = useState<string | null>(null);
  useEffect(() => {
    let cancelled = false;
    void loadDeviceIdentity(userId)
      .then(async (identity) => (identity ? identityCode(publicIdentity(identity)) : null))
      .then((next) => !cancelled && setCode(next), () => {});
    return () => {
      cancelled = true;
    };
  }, [userId]);
  if (!code) return null;
  return (
    <div style={block}>
      <h3 style={sectionLabel}>Your verification code</h3>
      <p style={{ margin: 0, fontFamily: 'var(--qv-mono)', fontSize: 15, letterSpacing: '0.04em', color: 'var(--qv-fg)' }} data-testid="verification-code">
        {code}
      </p>
      <p style={metaText}>
        Read this to a teammate (in person or on a call) before they grant you access. If it matches what they see next to your name, no one has
        tampered with your keys. Admins grant and revoke access under{' '}
        <Link to="/settings/ws-encryption" className="qv-enc-link" style={textLinkStyle}>
          Account → Encryption access
        </Link>
        .
      </p>
    </div>
  );
}

function ChangePassphrase({ userId }: { userId: string }) {
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setResult(null);
    if (next !== confirm) return setResult({ ok: false, text: 'New passphrases do not match.' });
    const problem = passphraseProblem(next);
    if (problem) return setResult({ ok: false, text: problem });
    setRunning(true);
    try {
      await changePassphraseOnServer(userId, current, next);
      setCurrent('');
      setNext('');
      setConfirm('');
      setResult({ ok: true, text: 'Passphrase changed.' });
    } catch (err) {
      setResult({ ok: false, text: messageOf(err, 'Failed to change passphrase.') });
    } finally {
      setRunning(false);
    }
  };

  return (
    <form style={block} onSubmit={(e) => void submit(e)} aria-label="Change passphrase">
      <h3 style={sectionLabel}>Change passphrase</h3>
      <Field label="Current passphrase" type="password" value={current} onChange={(e) => setCurrent(e.target.value)} autoComplete="current-password" />
      <Field label="New passphrase" type="password" value={next} onChange={(e) => setNext(e.target.value)} autoComplete="new-password" />
      <Field label="Confirm new passphrase" type="password" value={confirm} onChange={(e) => setConfirm(e.target.value)} autoComplete="new-password" />
      {result && (result.ok ? <p style={{ ...bodyText, color: 'var(--qv-ok)' }}>{result.text}</p> : <ErrorText>{result.text}</ErrorText>)}
      <Button type="submit" disabled={running || !current || !next || !confirm} style={{ alignSelf: 'flex-start' }}>
        {running ? 'Changing…' : 'Change passphrase'}
      </Button>
    </form>
  );
}

function RegenerateRecoveryKey({ userId }: { userId: string }) {
  const [current, setCurrent] = useState('');
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [recoveryKey, setRecoveryKey] = useState<string | null>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setError(null);
    setRunning(true);
    try {
      setRecoveryKey(await regenerateRecoveryKeyOnServer(userId, current));
      setCurrent('');
    } catch (err) {
      setError(messageOf(err, 'Failed to regenerate recovery key.'));
    } finally {
      setRunning(false);
    }
  };

  if (recoveryKey) {
    return (
      <div style={block}>
        <h3 style={sectionLabel}>Recovery key</h3>
        <p style={bodyText}>Save your new recovery key. Shown once; the old one no longer works.</p>
        <RecoveryKeyPanel recoveryKey={recoveryKey} onDismiss={() => setRecoveryKey(null)} />
      </div>
    );
  }
  return (
    <form style={block} onSubmit={(e) => void submit(e)} aria-label="Recovery key">
      <h3 style={sectionLabel}>Recovery key</h3>
      <p style={metaText}>Generate a new recovery key and invalidate the old one. Requires your current passphrase.</p>
      <Field label="Current passphrase" type="password" value={current} onChange={(e) => setCurrent(e.target.value)} autoComplete="current-password" />
      {error && <ErrorText>{error}</ErrorText>}
      <Button type="submit" variant="secondary" disabled={running || !current} style={{ alignSelf: 'flex-start' }}>
        {running ? 'Working…' : 'Regenerate recovery key'}
      </Button>
    </form>
  );
}

export interface EncryptionSettingsProps {
  userId: string;
  relockMinutes: number;
  onChangeRelock: (minutes: number) => void | Promise<void>;
}

export function EncryptionSettings({ userId, relockMinutes, onChangeRelock }: EncryptionSettingsProps) {
  const selected = RELOCK_CHOICES.some((c) => c.minutes === relockMinutes) ? relockMinutes : 0;
  return (
    <section className="qv-enc-screen" data-screen="EncryptionSettings" style={{ display: 'flex', flexDirection: 'column', gap: 22, color: 'var(--qv-fg)' }}>
      <div style={block}>
        <h2 style={{ margin: 0, fontSize: 15, fontWeight: 600 }}>Encryption</h2>
        <p style={bodyText}>
          Your encryption passphrase protects your files and is separate from your login password. We never see it; everything is encrypted on
          your device.
        </p>
      </div>
      <VerificationCode userId={userId} />
      <ChangePassphrase userId={userId} />
      <RegenerateRecoveryKey userId={userId} />
      <div style={block}>
        <h3 style={sectionLabel}>Auto-lock</h3>
        <p style={metaText}>Require your passphrase again after a period of inactivity. Applies on every device you’re signed in on.</p>
        <select aria-label="Auto-lock after inactivity" style={selectStyle} value={selected} onChange={(e) => void onChangeRelock(Number(e.target.value))}>
          {RELOCK_CHOICES.map((c) => (
            <option key={c.minutes} value={c.minutes}>
              {c.label}
            </option>
          ))}
        </select>
      </div>
    </section>
  );
}
