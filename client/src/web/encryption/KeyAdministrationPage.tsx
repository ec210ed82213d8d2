// A workspace's "Encryption access" settings page: who holds the workspace
// key, granting and revoking it by hand, and the approval policy.
import { useEffect, useId, useState, type CSSProperties } from 'react';
import { Link } from 'react-router';
import { loadDeviceIdentity } from '../../shared/crypto/device-identity.ts';
import { identityCode } from '../../shared/crypto/identity.ts';
import { keyServiceApi, type Participant } from '../../shared/crypto/service.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { grantWorkspaceKey } from '../../shared/crypto/workspace-keys.ts';
import { Button } from '../shell/Button.tsx';
import { useWorkspaceKey, type WorkspaceKeyState } from '../sync/useWorkspaceKey.ts';
import { useWorkspaceKeyAdmin } from '../sync/useWorkspaceKeyAdmin.ts';
import { useWorkspaceAdmin } from './useWorkspaceAdmin.ts';
import { bodyText, ErrorText, metaText, textLinkStyle } from './ui.tsx';

export const ADMINS_ONLY = 'Encryption access is managed by an admin of this workspace.';
export const NOT_GRANTED_YET = 'You don’t hold this workspace’s key yet; another admin must grant you before you can grant others.';
export const UNLOCKING_KEY = 'Unlocking the workspace key…';
export const IDENTITY_LOCKED = 'Your encryption identity is locked. Reload to unlock.';

const pageStyle: CSSProperties = {
  padding: 24,
  maxWidth: 680,
  display: 'flex',
  flexDirection: 'column',
  gap: 16,
  color: 'var(--qv-fg)',
  fontFamily: 'var(--qv-sans)',
  fontSize: 'var(--qv-fz-ui)',
};
const memberRow: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 12,
  padding: '10px 12px',
  borderTop: '1px solid var(--qv-divider)',
  minHeight: 'var(--qv-row-h)',
};
const list: CSSProperties = {
  margin: 0,
  padding: 0,
  listStyle: 'none',
  border: '1px solid var(--qv-border)',
  borderRadius: 'var(--qv-r-3)',
  background: 'var(--qv-bg-elev)',
  overflow: 'hidden',
};

function messageOf(err: unknown, fallback: string): string {
  return err instanceof Error && err.message ? err.message : fallback;
}

/** The verification codes of every member who has published both keys. */
function useVerificationCodes(members: Participant[]): Record<string, string> {
  const [codes, setCodes] = useState<Record<string, string>>({});
  useEffect(() => {
    let cancelled = false;
    void (async () => {
      await initCrypto();
      const next: Record<string, string> = {};
      for (const m of members) {
        if (m.boxPublicKey && m.signPublicKey) {
          next[m.userId] = await identityCode({ boxPublicKey: m.boxPublicKey, signPublicKey: m.signPublicKey });
        }
      }
      if (!cancelled) setCodes(next);
    })().catch(() => {});
    return () => {
      cancelled = true;
    };
  }, [members]);
  return codes;
}

function keyNotReadyText(key: WorkspaceKeyState): string {
  if (key.status === 'waiting-for-grant') return NOT_GRANTED_YET;
  if (key.status === 'error') return key.message ?? UNLOCKING_KEY;
  return UNLOCKING_KEY;
}

function accessStatus(member: Participant) {
  if (member.hasGrant) return <span style={{ color: 'var(--qv-ok)', fontWeight: 500 }}>Has access</span>;
  return <span style={{ color: 'var(--qv-fg-3)' }}>{member.boxPublicKey ? 'No access' : 'No identity yet'}</span>;
}

export interface KeyAdministrationPageProps {
  workspaceId: string;
  selfUserId: string;
}

export function KeyAdministrationPage({ workspaceId, selfUserId }: KeyAdministrationPageProps) {
  const admin = useWorkspaceAdmin(workspaceId);
  const key = useWorkspaceKey(workspaceId, selfUserId);
  const { members, autoGrant, setAutoGrant, refresh } = useWorkspaceKeyAdmin(workspaceId, admin === true);
  const codes = useVerificationCodes(members);
  const [running, setRunning] = useState<Record<string, 'grant' | 'revoke'>>({});
  const [rowError, setRowError] = useState<string | null>(null);
  const [policyError, setPolicyError] = useState<string | null>(null);
  const policyId = useId();
  // Becoming ready may have minted the key or granted whoever waited: the roster is stale then.
  const keyReady = key.status === 'ready';
  useEffect(() => {
    if (keyReady) void refresh();
  }, [keyReady, refresh]);

  if (admin === null) {
    return (
      <div style={pageStyle} className="qv-enc-screen" data-screen="EncryptionAccess">
        <p style={bodyText} role="status">
          Loading…
        </p>
      </div>
    );
  }
  if (!admin) {
    return (
      <div style={pageStyle} className="qv-enc-screen" data-screen="EncryptionAccess">
        <p style={bodyText}>{ADMINS_ONLY}</p>
      </div>
    );
  }

  const runRow = async (userId: string, action: 'grant' | 'revoke', body: () => Promise<void>, fallback: string) => {
    setRowError(null);
    setRunning((prev) => ({ ...prev, [userId]: action }));
    try {
      await body();
      await refresh();
    } catch (err) {
      setRowError(messageOf(err, fallback));
    } finally {
      setRunning(({ [userId]: _, ...rest }) => rest);
    }
  };

  const grant = (member: Participant) =>
    runRow(
      member.userId,
      'grant',
      async () => {
        const identity = await loadDeviceIdentity(selfUserId);
        if (!identity) throw new Error(IDENTITY_LOCKED);
        await grantWorkspaceKey(workspaceId, key.wsKey!, member, identity);
      },
      'Could not grant access.',
    );

  const revoke = (member: Participant) =>
    runRow(member.userId, 'revoke', async () => void (await keyServiceApi().revokeWorkspaceKeyGrant(workspaceId, member.userId)), 'Could not revoke access.');

  const changePolicy = async (manual: boolean) => {
    setPolicyError(null);
    try {
      await setAutoGrant(!manual);
    } catch (err) {
      setPolicyError(messageOf(err, 'Could not update the policy.'));
    }
  };

  return (
    <div style={pageStyle} className="qv-enc-screen" data-screen="EncryptionAccess">
      <h1 style={{ margin: 0, fontSize: 18, fontWeight: 600 }}>Encryption access</h1>
      <p style={bodyText}>
        People need this workspace’s encryption key to open it. It never touches our servers, so only an admin, on their own device, can hand
        it to someone new. Grant a person who’s waiting (they just joined, or reset their passphrase); revoke to cut someone off (this also
        ends their live sessions). Copies they already downloaded aren’t re-encrypted. Before granting, compare the code shown next to their
        name with the one they read out from their own{' '}
        <Link to="/settings/security" className="qv-enc-link" style={textLinkStyle}>
          Security
        </Link>{' '}
        settings. That confirms you’re handing the key to them and not to an imposter.
      </p>

      <div style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <input id={policyId} type="checkbox" checked={!autoGrant} onChange={(e) => void changePolicy(e.target.checked)} style={{ margin: 0 }} />
          <label htmlFor={policyId} style={{ fontWeight: 500 }}>
            Require manual approval for everyone
          </label>
        </div>
        <p style={{ ...metaText, paddingLeft: 22 }}>
          <strong style={{ color: 'var(--qv-fg-2)' }}>Off (default):</strong> when you invite someone who already uses Quorvane, they’re granted
          the key automatically the moment they accept. Newcomers still need one manual grant here after they set up (we’ll email you).
        </p>
        <p style={{ ...metaText, paddingLeft: 22 }}>
          <strong style={{ color: 'var(--qv-fg-2)' }}>On:</strong> everyone, existing or new, waits for you to grant them here after comparing
          their security code. That closes a narrow hole where a compromised server could hand you an imposter’s key, at the cost of a manual
          step for everyone.
        </p>
        {policyError && <ErrorText>{policyError}</ErrorText>}
      </div>

      {key.status !== 'ready' ? (
        key.status === 'error' ? (
          <ErrorText>{keyNotReadyText(key)}</ErrorText>
        ) : (
          <p style={bodyText} role="status">
            {keyNotReadyText(key)}
          </p>
        )
      ) : (
        <>
          <ul style={list} aria-label="Members">
            {members.map((member, i) => {
              const action = running[member.userId];
              const self = member.userId === selfUserId;
              return (
                <li key={member.userId} style={{ ...memberRow, borderTop: i === 0 ? 'none' : memberRow.borderTop }} data-member={member.userId}>
                  <div style={{ flex: 1, minWidth: 0 }}>
                    <div style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
                      {member.name || member.userId}
                      {self && <span style={{ color: 'var(--qv-fg-3)' }}> · you</span>}
                    </div>
                    {codes[member.userId] && (
                      <div style={{ fontFamily: 'var(--qv-mono)', fontSize: 'var(--qv-fz-meta)', color: 'var(--qv-fg-3)', marginTop: 2 }}>
                        {codes[member.userId]}
                      </div>
                    )}
                  </div>
                  <div style={{ fontSize: 'var(--qv-fz-meta)', flex: 'none' }}>{accessStatus(member)}</div>
                  {!member.hasGrant && member.boxPublicKey && (
                    <Button size="sm" onClick={() => void grant(member)} disabled={!!action}>
                      {action === 'grant' ? 'Granting…' : 'Grant'}
                    </Button>
                  )}
                  {member.hasGrant && !self && (
                    <Button size="sm" variant="secondary" onClick={() => void revoke(member)} disabled={!!action}>
                      {action === 'revoke' ? 'Revoking…' : 'Revoke'}
                    </Button>
                  )}
                </li>
              );
            })}
          </ul>
          {rowError && <ErrorText>{rowError}</ErrorText>}
        </>
      )}
    </div>
  );
}
