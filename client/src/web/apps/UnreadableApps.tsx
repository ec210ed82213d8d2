// Apps whose install record cannot be read: nothing else lists them, so the
// apps screen shows them with the one thing that still works, deleting them.
import { useState } from 'react';
import { FileWarning } from 'lucide-react';
import { deleteApp } from '../../shared/apps/app-removal.ts';
import { isWorkspaceAdmin, type AppsScreenProps } from './appsEnv.ts';
import { ConfirmDialog, useAction } from './appsUi.tsx';

export const UNREADABLE_NOTE = 'Its install record can’t be read, so it can’t open.';

function UnreadableRow({ name, props }: { name: string; props: AppsScreenProps }) {
  const { workspace, files, hub } = props;
  const [asking, setAsking] = useState(false);
  const [alsoData, setAlsoData] = useState(false);
  const action = useAction();
  const admin = isWorkspaceAdmin(workspace);
  return (
    <div className="qv-apps-row" data-app={name} data-unreadable="">
      <span className="qv-apps-unreadable-mark" aria-hidden="true"><FileWarning size={16} /></span>
      <strong>{name}</strong>
      <span className="qv-apps-muted">{UNREADABLE_NOTE}</span>
      <span style={{ flex: 1 }} />
      {admin
        ? <button type="button" className="qv-apps-button danger" onClick={() => setAsking(true)}>Delete…</button>
        : <span className="qv-apps-muted">A workspace admin can delete it.</span>}
      {asking && (
        <ConfirmDialog title={`Delete ${name}?`} confirmLabel="Delete" danger busy={action.busy} error={action.error} onCancel={() => setAsking(false)}
          onConfirm={() => void action.run(async () => {
            await deleteApp(files, hub, name, alsoData);
            setAsking(false);
          }, 'Could not delete the app.')}>
          <p>Removes {name} and every version of its code from {workspace.name}, on every device that syncs it.</p>
          <label><input type="checkbox" checked={alsoData} onChange={(e) => setAlsoData(e.target.checked)} /> Also delete this app's data. Frees the storage it uses but can't be undone.</label>
        </ConfirmDialog>
      )}
    </div>
  );
}

export function UnreadableApps({ names, props }: { names: readonly string[]; props: AppsScreenProps }) {
  if (names.length === 0) return null;
  return <div data-testid="unreadable-apps" style={{ marginTop: 10 }}>{names.map((name) => <UnreadableRow key={name} name={name} props={props} />)}</div>;
}
