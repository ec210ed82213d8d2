// E-mail, password, the encryption section, sessions and signing out.
import { useEffect, useState } from 'react';
import { Trash2 } from 'lucide-react';
import { apiErrorMessage, apiFetch } from '../../shared/api/request.ts';
import { serviceApi } from '../../shared/api/serviceApi.ts';
import { EncryptionSettings } from '../encryption/EncryptionSettings.tsx';
import { Button } from '../shell/Button.tsx';
import { usePlatform } from '../shell/PlatformContext.tsx';
import { relockMinutes } from '../shell/routes/RequireAuth.tsx';
import { useAuth } from '../signin/AuthProvider.tsx';
import { signOutAndReload } from '../signin/signOut.ts';
import { sessionDeviceLabel } from './profileRules.ts';
import { ErrorLine, Section, SettingsPageFrame } from './ui.tsx';

export interface SessionRow {
  token: string;
  userAgent?: string | null;
  ipAddress?: string | null;
  createdAt?: string | null;
}

export interface SecurityApi {
  changePassword(currentPassword: string, newPassword: string): Promise<Response>;
  listSessions(): Promise<unknown>;
  revokeSession(token: string): Promise<unknown>;
  sendVerificationEmail(email: string): Promise<Response>;
}

const defaultApi: SecurityApi = {
  changePassword: serviceApi.changePassword,
  listSessions: serviceApi.listSessions,
  revokeSession: serviceApi.revokeSession,
  sendVerificationEmail: (email) =>
    apiFetch('/api/auth/send-verification-email', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email }) }),
};

function PasswordSection({ api }: { api: SecurityApi }) {
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [again, setAgain] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const change = async () => {
    if (next !== again) return setMessage({ ok: false, text: 'Passwords do not match' });
    if (next.length < 8) return setMessage({ ok: false, text: 'Password must be at least 8 characters' });
    setBusy(true);
    setMessage(null);
    try {
      const res = await api.changePassword(current, next);
      if (res.ok) {
        setMessage({ ok: true, text: 'Password changed.' });
        setCurrent('');
        setNext('');
        setAgain('');
      } else {
        const body = await res.json().catch(() => null);
        setMessage({ ok: false, text: typeof body?.error === 'string' && body.error ? body.error : 'Failed to change password' });
      }
    } catch {
      setMessage({ ok: false, text: 'Failed to change password' });
    } finally {
      setBusy(false);
    }
  };
  const field = (label: string, value: string, set: (v: string) => void) => (
    <input className="qv-settings-input" type="password" aria-label={label} placeholder={label} value={value} style={{ width: 280 }} onChange={(e) => set(e.target.value)} />
  );
  return (
    <Section label="Password">
      <form style={{ display: 'grid', gap: 8, justifyItems: 'start' }} onSubmit={(e) => { e.preventDefault(); void change(); }}>
        {field('Current password', current, setCurrent)}
        {field('New password', next, setNext)}
        {field('Confirm new password', again, setAgain)}
        <Button type="submit" size="sm" disabled={busy || current === '' || next === ''}>{busy ? 'Changing...' : 'Change password'}</Button>
      </form>
      {message && (message.ok ? <p className="qv-settings-ok" style={{ margin: '8px 0 0' }}>{message.text}</p> : <ErrorLine text={message.text} />)}
    </Section>
  );
}

export function SessionsSection({ api }: { api: SecurityApi }) {
  const [rows, setRows] = useState<SessionRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [revoking, setRevoking] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    api.listSessions().then(
      (reply) => live && setRows(Array.isArray(reply) ? (reply as SessionRow[]) : ((reply as { sessions?: SessionRow[] })?.sessions ?? [])),
      () => live && setRows([]),
    );
    return () => {
      live = false;
    };
  }, [api]);
  const revoke = async (token: string) => {
    setRevoking(token);
    setError(null);
    try {
      await api.revokeSession(token);
      setRows((prev) => prev?.filter((r) => r.token !== token) ?? prev);
    } catch (err) {
      // The row stays: the session is still alive.
      setError(apiErrorMessage(err, 'Could not revoke that session.'));
    } finally {
      setRevoking(null);
    }
  };
  return (
    <Section label="Sessions">
      {rows === null ? (
        <p className="qv-settings-note">Loading...</p>
      ) : rows.length === 0 ? (
        <p className="qv-settings-note">No active sessions found.</p>
      ) : (
        <ul className="qv-settings-list" data-sessions>
          {rows.map((row) => (
            <li key={row.token} data-session={row.token}>
              <div style={{ flex: 1, minWidth: 0 }}>
                <div>{sessionDeviceLabel(row.userAgent)}</div>
                <div className="qv-settings-note" style={{ margin: 0 }}>
                  {row.ipAddress || 'Unknown IP'} · {row.createdAt ? new Date(row.createdAt).toLocaleString() : '—'}
                </div>
              </div>
              <button type="button" className="qv-settings-icon-button" title="Revoke session" aria-label="Revoke session" disabled={revoking === row.token} onClick={() => void revoke(row.token)}>
                <Trash2 size={15} />
              </button>
            </li>
          ))}
        </ul>
      )}
      <ErrorLine text={error} />
    </Section>
  );
}

export function SecurityTab({ api = defaultApi, reload }: { api?: SecurityApi; reload?: () => void }) {
  const platform = usePlatform();
  const { user, refresh } = useAuth();
  const [resent, setResent] = useState<'idle' | 'sending' | 'sent' | 'failed'>('idle');
  const changeRelock = async (minutes: number) => {
    await serviceApi.updatePreferences({ e2eeRelockMinutes: minutes }).catch(() => {});
    await refresh();
  };
  const email = (user?.email as string) ?? '';
  const resend = async () => {
    setResent('sending');
    const res = await api.sendVerificationEmail(email).catch(() => null);
    setResent(res?.ok ? 'sent' : 'failed');
  };
  return (
    <SettingsPageFrame screen="Settings › Security" title="Security">
      {user && (
        <>
          <Section label="Email">
            <div className="qv-settings-row">
              <span>{email}</span>
              {user.emailVerified === false && (
                <>
                  <span className="qv-settings-note" style={{ margin: 0, color: 'var(--qv-warn)' }}>Not verified</span>
                  <Button variant="secondary" size="sm" disabled={resent === 'sending'} onClick={() => void resend()}>Resend</Button>
                  {resent === 'sent' && <span className="qv-settings-ok">Sent</span>}
                </>
              )}
            </div>
            {resent === 'failed' && <ErrorLine text="Could not send the verification e-mail." />}
          </Section>
          <PasswordSection api={api} />
          {user.id && (
            <Section>
              <EncryptionSettings userId={user.id} relockMinutes={relockMinutes(user.preferences)} onChangeRelock={changeRelock} />
            </Section>
          )}
          <SessionsSection api={api} />
        </>
      )}
      <Section>
        <Button variant="secondary" onClick={() => void signOutAndReload(platform, reload)}>Sign out</Button>
      </Section>
    </SettingsPageFrame>
  );
}
