// /new/workspace: name a workspace and land in it.
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { Button } from '../shell/Button.tsx';
import { createWorkspaceNamed } from '../settings/WorkspacesTab.tsx';
import './home.css';

export function NewWorkspacePage({ create }: { create?: Parameters<typeof createWorkspaceNamed>[1] }) {
  const navigate = useNavigate();
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async () => {
    if (name.trim() === '' || busy) return;
    setBusy(true);
    setError(null);
    try {
      const id = await createWorkspaceNamed(name.trim(), create);
      navigate(`/w/${encodeURIComponent(id)}`);
    } catch (err) {
      setError((err as Error).message);
      setBusy(false);
    }
  };
  return (
    <div data-screen="New workspace" style={{ display: 'flex', justifyContent: 'center', padding: '64px 24px', color: 'var(--qv-fg)' }}>
      <form style={{ width: '100%', maxWidth: '32rem' }} onSubmit={(e) => { e.preventDefault(); void submit(); }}>
        <h1 style={{ fontFamily: 'var(--qv-serif)', fontSize: 24, fontWeight: 500, margin: '0 0 20px' }}>New workspace</h1>
        <label htmlFor="new-workspace-name" style={{ display: 'block', fontWeight: 600, marginBottom: 6 }}>Name</label>
        <input id="new-workspace-name" className="qv-settings-input" autoFocus placeholder="e.g. Product, Personal, Research" value={name}
          onChange={(e) => setName(e.target.value)}
          style={{ width: '100%', height: 36, padding: '0 10px', borderRadius: 6, border: '1px solid var(--qv-border)', background: 'var(--qv-bg)', color: 'var(--qv-fg)', font: 'inherit', boxSizing: 'border-box' }} />
        <p style={{ color: 'var(--qv-fg-2)', lineHeight: 1.55, margin: '14px 0 20px' }}>
          A workspace is a folder of files and apps that you share with the people you invite. It syncs to every device you sign in on, encrypted end to end, and has its own key, people and apps.
        </p>
        {error && <p role="alert" style={{ color: 'var(--qv-err)', margin: '0 0 14px' }}>{error}</p>}
        <div style={{ display: 'flex', gap: 8 }}>
          <Button type="submit" disabled={busy || name.trim() === ''}>{busy ? 'Creating…' : 'Create workspace'}</Button>
          <Button variant="secondary" onClick={() => navigate(-1)}>Cancel</Button>
        </div>
      </form>
    </div>
  );
}
