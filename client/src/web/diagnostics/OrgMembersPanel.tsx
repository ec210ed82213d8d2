// The harness's member list: who holds the workspace key, granting it to
// everyone waiting for it and revoking it, through the same key functions the
// workspace itself uses.
import { useState } from 'react';
import { loadDeviceIdentity } from '../../shared/crypto/device-identity.ts';
import { keyServiceApi, type Participant } from '../../shared/crypto/service.ts';
import { grantWaitingParticipants } from '../../shared/crypto/workspace-keys.ts';
import { useWorkspaceKeyAdmin } from '../sync/useWorkspaceKeyAdmin.ts';
import { panel, smallButton } from './LogPanel.tsx';

export const IDENTITY_LOCKED = 'Identity is locked; unlock first.';
export const MEMBERS_NOTE_START = 'A member who just joined or re-keyed (forgot passphrase) shows';
export const MEMBERS_NOTE_END =
  'until an owner/admin grants them. Granting wraps the org key to their published key; they open it with their own passphrase.';

export interface OrgMembersPanelProps {
  workspaceId: string;
  userId: string;
  orgKey: Uint8Array;
}

const messageOf = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

/** Members who published a box key but were never granted the workspace key. */
export function pendingMembers(members: readonly Participant[]): Participant[] {
  return members.filter((m) => !m.hasGrant && !!m.boxPublicKey);
}

export function OrgMembersPanel({ workspaceId, userId, orgKey }: OrgMembersPanelProps) {
  const { members, refresh } = useWorkspaceKeyAdmin(workspaceId, true);
  const [granting, setGranting] = useState(false);
  const [revoking, setRevoking] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const pending = pendingMembers(members).length;

  const grant = async () => {
    setGranting(true);
    setError(null);
    try {
      const identity = await loadDeviceIdentity(userId);
      if (!identity) throw new Error(IDENTITY_LOCKED);
      await grantWaitingParticipants(workspaceId, orgKey, identity);
      await refresh();
    } catch (e) {
      setError(messageOf(e, 'Grant failed'));
    } finally {
      setGranting(false);
    }
  };

  const revoke = async (member: Participant) => {
    setRevoking(member.userId);
    setError(null);
    try {
      await keyServiceApi().revokeWorkspaceKeyGrant(workspaceId, member.userId);
      await refresh();
    } catch (e) {
      setError(messageOf(e, 'Revoke failed'));
    } finally {
      setRevoking(null);
    }
  };

  return (
    <section style={panel} aria-label="Members in this org">
      <div style={{ display: 'flex', gap: 8, alignItems: 'center', marginBottom: 8 }}>
        <h2 style={{ margin: 0, fontSize: 13, flex: 1 }}>Members in this org</h2>
        <button type="button" style={smallButton} disabled={granting || pending === 0} onClick={() => void grant()}>
          {granting ? 'Granting…' : `Grant access${pending > 0 ? ` (${pending} pending)` : ''}`}
        </button>
        <button type="button" style={smallButton} onClick={() => void refresh()}>refresh</button>
      </div>
      {error && <p role="alert" style={{ margin: '0 0 8px', color: 'var(--qv-err)' }}>{error}</p>}
      {members.length === 0 ? (
        <p style={{ margin: 0, color: 'var(--qv-fg-3)' }}>No members yet.</p>
      ) : (
        <ul style={{ listStyle: 'none', margin: 0, padding: 0, display: 'grid', gap: 4 }}>
          {members.map((m) => {
            const self = m.userId === userId;
            return (
              <li key={m.userId} data-member={m.userId} style={{ display: 'flex', gap: 10, alignItems: 'center' }}>
                <span style={{ flex: 1 }}>{m.name}</span>
                <code style={{ color: 'var(--qv-fg-3)' }}>{m.boxPublicKey ? m.boxPublicKey.slice(0, 8) : 'no identity yet'}</code>
                <span style={{ color: m.hasGrant ? 'var(--qv-ok)' : 'var(--qv-fg-3)' }}>{`${m.hasGrant ? 'has key' : 'no key'}${self ? ' · you' : ''}`}</span>
                {!self && m.hasGrant && (
                  <button type="button" style={smallButton} disabled={revoking !== null} onClick={() => void revoke(m)}>
                    {revoking === m.userId ? 'Revoking…' : 'Revoke'}
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      <p style={{ margin: '8px 0 0', color: 'var(--qv-fg-3)' }}>{`${MEMBERS_NOTE_START} "no key" ${MEMBERS_NOTE_END}`}</p>
    </section>
  );
}
