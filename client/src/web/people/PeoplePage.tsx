// Who belongs to a workspace, their roles and pending invitations, and what
// each of them sees of the apps. Admins invite, change roles and remove here;
// the agent seats follow below the list.
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { Clock, Lock, Shield, Users } from 'lucide-react';
import { Button } from '../shell/Button.tsx';
import { errorLine, fieldStyle, type ConfirmRequest } from '../files/dialogs.tsx';
import {
  ROLE_DESCRIPTIONS, emailAcceptable, isAdminRole, joinNames, loadFailureText, mayManage, removePersonText, roleLabel,
  savePerson, type PeopleApi, type Person,
} from './peopleRules.ts';

/** One installed app as the page needs it. */
export interface AppSight {
  name: string;
  label: string;
  locked: boolean;
  canSee(userId: string): boolean;
}

export interface PeoplePageProps {
  workspace: { id: string; name: string; role?: string | null };
  userId: string | null;
  /** Whether this device holds the workspace key. */
  hasKey: boolean;
  apps: readonly AppSight[];
  api: PeopleApi;
  /** Grants the key to an invitee who already has keys, when the workspace's policy allows it. */
  grantInvitee: (email: string) => Promise<unknown>;
  confirm: (request: Omit<ConfirmRequest, 'resolve'>) => Promise<boolean>;
  /** The agent seats section. */
  seats?: ReactNode;
}

const muted = { color: 'var(--qv-text-secondary)', fontSize: 'var(--qv-font-size-meta)' } as const;
const pill = { border: '1px solid var(--qv-border)', borderRadius: 999, padding: '1px 8px', fontSize: 'var(--qv-font-size-meta)' } as const;

function PersonForm({ person, busy, onSave, onCancel }: {
  person: Person | null; busy: boolean; onSave: (email: string, role: 'admin' | 'member') => void; onCancel: () => void;
}) {
  const [email, setEmail] = useState(person?.email ?? '');
  const [role, setRole] = useState<'admin' | 'member'>(person ? (person.role === 'member' ? 'member' : 'admin') : 'member');
  const title = person ? `Edit ${person.name || person.email}` : 'Add someone';
  return (
    <form
      aria-label={title}
      style={{ display: 'grid', gap: 8, border: '1px solid var(--qv-border)', borderRadius: 8, padding: 12 }}
      onSubmit={(event) => { event.preventDefault(); onSave(email.trim(), role); }}
    >
      <div style={{ fontWeight: 600 }}>{title}</div>
      <label style={{ display: 'grid', gap: 4 }}>
        <span style={muted}>Email</span>
        <input
          autoFocus={!person} disabled={!!person} value={email} placeholder="name@example.com" type="email"
          onChange={(e) => setEmail(e.target.value)} style={fieldStyle}
        />
      </label>
      <div style={{ display: 'grid', gap: 4 }}>
        <span style={muted}>Role</span>
        <div style={{ display: 'flex', gap: 6 }} role="group" aria-label="Role">
          {(['admin', 'member'] as const).map((r) => (
            <Button key={r} size="sm" variant={role === r ? 'primary' : 'secondary'} aria-pressed={role === r} onClick={() => setRole(r)}>{r}</Button>
          ))}
        </div>
        <span style={muted}>{ROLE_DESCRIPTIONS[role]}</span>
      </div>
      <div style={{ display: 'flex', gap: 8 }}>
        <Button type="submit" disabled={busy || !emailAcceptable(email)}>{busy ? 'Saving…' : person ? 'Save' : 'Invite'}</Button>
        <Button variant="secondary" onClick={onCancel}>Cancel</Button>
      </div>
    </form>
  );
}

function AppsLine({ person, apps }: { person: Person; apps: readonly AppSight[] }) {
  if (apps.length === 0) return <span style={muted}>No apps yet</span>;
  const seen = apps.filter((app) => !app.locked || (!!person.userId && app.canSee(person.userId)));
  if (seen.length === apps.length) return <span style={muted}>All {apps.length} {apps.length === 1 ? 'app' : 'apps'}</span>;
  if (seen.length === 0) return <span style={muted}>Only Shared Files</span>;
  return (
    <span style={{ ...muted, display: 'inline-flex', gap: 8, flexWrap: 'wrap' }}>
      {seen.map((app) => (
        <span key={app.name} style={{ display: 'inline-flex', gap: 3, alignItems: 'center' }}>
          {app.locked && <Lock size={11} aria-label="locked" />}{app.label}
        </span>
      ))}
    </span>
  );
}

export function PeoplePage({ workspace, userId, hasKey, apps, api, grantInvitee, confirm, seats }: PeoplePageProps) {
  const [people, setPeople] = useState<Person[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const isAdmin = isAdminRole(workspace.role);

  const load = useCallback(async () => {
    if (!hasKey) return;
    try {
      setPeople((await api.getPeople(workspace.id)).people ?? []);
    } catch (err) {
      setPeople([]);
      setError(loadFailureText(err));
    }
  }, [api, hasKey, workspace.id]);

  useEffect(() => {
    void load();
  }, [load]);

  async function save(email: string, role: 'admin' | 'member') {
    setBusy(true);
    setError(null);
    try {
      const failure = await savePerson(api, workspace.id, email, role, () => (userId ? grantInvitee(email) : Promise.resolve()));
      if (failure) {
        setError(failure);
        return;
      }
      await load();
      setEditing(null);
    } finally {
      setBusy(false);
    }
  }

  async function remove(person: Person) {
    const request = person.pending
      ? { title: 'Cancel the invitation?', body: <>Cancel the invitation to <b>{person.email}</b>?</>, confirmLabel: 'Cancel invitation' }
      : {
        title: 'Remove from the workspace?',
        body: <>Remove <b>{person.name || person.email}</b> from {workspace.name}? They lose access now; what they already downloaded isn't re-encrypted.</>,
        confirmLabel: 'Remove',
      };
    if (!(await confirm({ ...request, tone: 'danger' }))) return;
    setError(null);
    const failure = await removePersonText(api, workspace.id, person.email);
    if (failure) setError(failure);
    else setPeople((rows) => (rows ?? []).filter((row) => row.key !== person.key));
  }

  const shared = apps.filter((app) => !app.locked).map((app) => app.label);
  const anyLocked = apps.some((app) => app.locked);
  const joined = (people ?? []).filter((p) => !p.pending).length;

  return (
    <div style={{ display: 'grid', gap: 14, maxWidth: 760, padding: 20 }}>
      <header style={{ display: 'grid', gap: 4 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <h1 style={{ margin: 0, fontSize: 20 }}>People</h1>
          <span style={pill}>{joined} in {workspace.name}</span>
          <span style={{ flex: 1 }} />
          {isAdmin && hasKey && editing !== '' && <Button size="sm" onClick={() => { setEditing(''); setError(null); }}>Add person</Button>}
        </div>
        <span style={muted}>access to an app is set on the app</span>
      </header>
      {editing === '' && <PersonForm person={null} busy={busy} onSave={save} onCancel={() => { setEditing(null); setError(null); }} />}
      <div style={{ border: '1px solid var(--qv-border)', borderRadius: 8, padding: 10, ...muted }}>
        {shared.length > 0
          ? <>Everyone here can see {joinNames(shared)}, and everything in <b>Shared Files</b>.</>
          : <>Everyone here can see everything in <b>Shared Files</b>.</>}
        {anyLocked && ' The locked apps list who has them.'}
      </div>
      {!hasKey && <p style={muted}>This workspace’s key hasn’t been unlocked on this device yet, so its people can’t be shown.</p>}
      {hasKey && people === null && <p style={muted}>Loading…</p>}
      {people && people.length > 0 && people.every((p) => p.self) && (
        <p style={muted}>Just you so far. Invite the people who’ll use these apps · you choose per app who sees what.</p>
      )}
      <div role="list" aria-label="People">
        {(people ?? []).map((person) => editing === person.key ? (
          <PersonForm key={person.key} person={person} busy={busy} onSave={save} onCancel={() => { setEditing(null); setError(null); }} />
        ) : (
          <div role="listitem" key={person.key} style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '8px 0', borderTop: '1px solid var(--qv-border)' }}>
            <span aria-hidden style={{ width: 32, height: 32, boxSizing: 'border-box', borderRadius: 16, background: 'var(--qv-bg-sub)', border: '1px solid var(--qv-border)', display: 'grid', placeItems: 'center', fontWeight: 600, flexShrink: 0 }}>
              {(person.name || person.email).charAt(0).toUpperCase()}
            </span>
            <div style={{ flex: 1, minWidth: 0, display: 'grid', gap: 2 }}>
              <div style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
                <span>{person.name || person.email}</span>
                {person.self && <span style={muted}>(you)</span>}
                {person.pending && <span style={{ ...muted, display: 'inline-flex', gap: 3, alignItems: 'center' }}><Clock size={12} aria-hidden />Pending</span>}
              </div>
              {person.name && <span style={muted}>{person.email}</span>}
              <AppsLine person={person} apps={apps} />
            </div>
            <span style={{ ...pill, display: 'inline-flex', gap: 4, alignItems: 'center' }}>
              {person.role === 'member' ? <Users size={12} aria-hidden /> : <Shield size={12} aria-hidden />}{roleLabel(person.role)}
            </span>
            {mayManage(workspace.role, person) && (
              <>
                <Button size="sm" variant="secondary" onClick={() => { setEditing(person.key); setError(null); }}>Edit</Button>
                <Button size="sm" variant="secondary" onClick={() => void remove(person)}>{person.pending ? 'Cancel invitation' : 'Remove'}</Button>
              </>
            )}
          </div>
        ))}
      </div>
      {error && <p role="alert" style={errorLine}>{error}</p>}
      {userId && !isAdmin && <p style={muted}>An admin invites people and sets who sees each app.</p>}
      {seats}
    </div>
  );
}
