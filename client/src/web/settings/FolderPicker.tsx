// Shows a folder and lets the person pick another with the system's folder
// dialog; the choice is stored only on Save.
import { useState } from 'react';
import { Button } from '../shell/Button.tsx';
import { pickFolder } from '../shell/platformServices.ts';
import { FolderChoiceDeclined } from './folderChoice.ts';
import { ErrorLine, errorText } from './ui.tsx';

export type FolderDialog = (startAt: string | null) => Promise<string | null>;

export interface FolderPickerProps {
  value: string | null;
  onSave: (path: string) => Promise<void>;
  note?: string;
  /** The dialog to ask with; tests answer it themselves. */
  dialog?: FolderDialog;
}

export function FolderPicker({ value, onSave, note, dialog = pickFolder }: FolderPickerProps) {
  const [opening, setOpening] = useState(false);
  const [choice, setChoice] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const open = async () => {
    setOpening(true);
    setError(null);
    try {
      const answer = await dialog(choice ?? value);
      if (answer && answer !== value) setChoice(answer);
    } catch (err) {
      setError(errorText(err, 'Could not open the folder dialog.'));
    } finally {
      setOpening(false);
    }
  };

  const save = async () => {
    if (!choice) return;
    setSaving(true);
    setError(null);
    try {
      await onSave(choice);
      setChoice(null);
    } catch (err) {
      if (!(err instanceof FolderChoiceDeclined)) setError(errorText(err, 'Could not save that folder.'));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div data-folder-picker>
      <div className="qv-settings-row">
        <code className="qv-settings-code" data-folder-value style={{ flex: 1, minWidth: 200 }}>{value ?? '—'}</code>
        <Button variant="secondary" size="sm" disabled={opening || saving} onClick={() => void open()}>{opening ? 'Opening…' : 'Change'}</Button>
      </div>
      {choice !== null && (
        <div style={{ marginTop: 10 }}>
          <p className="qv-settings-note" style={{ marginTop: 0 }}>Choose a different folder</p>
          <div className="qv-settings-row" style={{ marginTop: 6 }}>
            <code className="qv-settings-code" data-folder-choice style={{ flex: 1, minWidth: 200 }}>{choice}</code>
            <Button size="sm" disabled={saving || choice === value} onClick={() => void save()}>{saving ? 'Saving...' : 'Save'}</Button>
            <Button variant="secondary" size="sm" disabled={saving} onClick={() => { setChoice(null); setError(null); }}>Cancel</Button>
          </div>
        </div>
      )}
      <ErrorLine text={error} />
      {note && <p className="qv-settings-note">{note}</p>}
    </div>
  );
}
