// The Access tab of an app: who in the workspace receives its files.
import { useMemo, useState } from 'react';
import type { AppAccess } from '../../shared/apps/app-access.ts';

export interface Principal {
  userId: string;
  label: string;
  kind: 'person' | 'seat';
  self: boolean;
  role: string;
  email?: string;
}

export interface WhoCanSeeEditorProps {
  app: string;
  workspaceName: string;
  principals: Principal[];
  access: AppAccess;
  canEdit: boolean;
  hasKey: boolean;
  onSave(locked: boolean, members: string[]): Promise<void>;
}

const sorted = (ids: Iterable<string>) => [...ids].sort();

function errorText(error: unknown): string {
  return error instanceof Error && error.message ? error.message : 'Could not save who can see this app.';
}

export function WhoCanSeeEditor({ app, workspaceName, principals, access, canEdit, hasKey, onSave }: WhoCanSeeEditorProps) {
  const startMembers = useMemo(
    () => new Set(access.locked ? access.members : principals.map((p) => p.userId)),
    [access, principals],
  );
  const [locked, setLocked] = useState(access.locked);
  const [members, setMembers] = useState<Set<string>>(startMembers);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  if (!hasKey) return <p>Who can see an app is decided once the workspace’s key is open.</p>;

  const changed = locked !== access.locked || (locked && sorted(members).join('\n') !== sorted(access.members).join('\n'));
  const nobody = locked && members.size === 0;
  const toggle = (userId: string) => {
    const next = new Set(members);
    if (next.has(userId)) next.delete(userId);
    else next.add(userId);
    setMembers(next);
  };
  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await onSave(locked, locked ? sorted(members) : []);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  const row = (p: Principal) => (
    <li key={p.userId}>
      <label>
        <input
          type="checkbox"
          checked={!locked || members.has(p.userId)}
          disabled={!canEdit || !locked}
          onChange={() => toggle(p.userId)}
        />
        {p.label}
        {p.kind === 'person' && p.self ? ' · you' : ''}
        {p.kind === 'seat' ? ' · agent seat' : ''}
        {p.self && locked && !members.has(p.userId) ? <em> you won’t see it either</em> : null}
      </label>
    </li>
  );
  const people = principals.filter((p) => p.kind === 'person');
  const seats = principals.filter((p) => p.kind === 'seat');

  return (
    <section aria-label={`Who can see ${app}`}>
      <h2>Who can see {app}</h2>
      <p>
        {locked
          ? `Not everyone in ${workspaceName}, so it carries a lock. Check everyone and the lock goes away.`
          : `Everyone in ${workspaceName}. Uncheck someone and the app carries a lock.`}
      </p>
      {canEdit ? null : <p>Only workspace admins can change who can see an app.</p>}
      <label>
        <input type="checkbox" checked={!locked} disabled={!canEdit} onChange={() => setLocked(!locked)} />
        Everyone in {workspaceName}
      </label>
      <h3>People · {people.length}</h3>
      <ul>{people.map(row)}</ul>
      <h3>Agent seats · {seats.length}</h3>
      <ul>{seats.map(row)}</ul>
      {nobody ? <p role="alert">Nobody would see it.</p> : null}
      {error ? <p role="alert">{error}</p> : null}
      {canEdit ? (
        <button type="button" disabled={!changed || nobody || saving} onClick={() => void save()}>Save</button>
      ) : null}
      <p>
        {app} reads its own folder and Shared Files. It writes its own folder. Nothing else, ever. Removing someone stops
        delivery from now on; it cannot recall what already synced to their device, and file names stay visible to every member.
      </p>
    </section>
  );
}

/** The short badge next to an app, and its tooltip. */
export function accessBadge(access: AppAccess, nameOf: (userId: string) => string): { text: string; title: string } {
  if (!access.locked) return { text: 'everyone', title: 'Shared with everyone in this workspace' };
  const names = access.members.map(nameOf);
  const text = names.length === 0 ? 'nobody yet' : names.length <= 2 ? names.join(', ') : `${names.length} people`;
  const title = names.length === 0 ? 'Not shared with everyone in this workspace' : `Not shared with everyone in this workspace · ${names.join(', ')}`;
  return { text, title };
}
