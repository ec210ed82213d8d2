// Where this device keeps workspace files, how much they take, the local
// agent switch and the app launchers.
import { useCallback, useEffect, useState } from 'react';
import { AgentAccessSection } from '../agents/AgentAccessSection.tsx';
import { Button } from '../shell/Button.tsx';
import { readSyncFolder, setWorkspaceFolder } from '../shell/folders.ts';
import { formatBytes } from '../shell/format.ts';
import { fsList } from '../shell/fsCommands.ts';
import type { WorkspaceListItem } from '../shell/order/useWorkspaceList.ts';
import { revealInFileManager, revealLabel } from '../shell/platformServices.ts';
import { useConfirm } from '../people/useConfirm.tsx';
import { measureDiskUsage, type UsageProgress } from './diskUsage.ts';
import { changeDefaultFolder, otherWorkspaceFolders, platformFolderDeps, vetFolderChoice } from './folderChoice.ts';
import { FolderPicker, type FolderDialog } from './FolderPicker.tsx';
import { Section, SettingsPageFrame } from './ui.tsx';

export const STORAGE_NOTE = 'Only new workspaces use this location; existing folders stay where they are. Individual workspaces can override it in their settings.';

function DiskUsage({ folder }: { folder: string | null }) {
  const [bytes, setBytes] = useState<number | null>(null);
  const [progress, setProgress] = useState<UsageProgress | null>(null);
  const measure = useCallback(async () => {
    setBytes(null);
    if (!folder) return;
    setProgress({ phase: 'listing', files: 0, total: 0, bytes: 0 });
    try {
      setBytes(await measureDiskUsage(folder, { list: fsList, onProgress: setProgress }));
    } catch {
      setBytes(null);
    } finally {
      setProgress(null);
    }
  }, [folder]);
  useEffect(() => {
    void measure();
  }, [measure]);
  const busy = progress !== null;
  const share = progress && progress.total > 0 ? (100 * progress.files) / progress.total : 0;
  return (
    <Section label="Disk usage">
      <div className="qv-settings-row">
        <span data-disk-usage={busy ? 'busy' : bytes === null ? 'unknown' : String(bytes)} style={{ fontSize: 18, fontWeight: 600, minWidth: 90 }}>
          {busy ? 'Calculating…' : bytes === null ? '—' : formatBytes(bytes)}
        </span>
        <Button variant="secondary" size="sm" disabled={busy || !folder} onClick={() => void measure()}>Recalculate</Button>
        <Button variant="secondary" size="sm" disabled={!folder} onClick={() => folder && void revealInFileManager(folder).catch(() => {})}>{revealLabel()}</Button>
      </div>
      {busy && (
        <div style={{ marginTop: 10 }} data-disk-progress>
          <div className={`qv-progress${progress.phase === 'listing' ? ' is-busy' : ''}`} role="progressbar" aria-label="Disk usage progress"
            aria-valuemin={0} aria-valuemax={progress.total || undefined} aria-valuenow={progress.phase === 'adding' ? progress.files : undefined}>
            <span style={progress.phase === 'adding' ? { width: `${share}%` } : undefined} />
          </div>
          <p className="qv-settings-note" style={{ marginTop: 6 }}>
            {progress.phase === 'listing' ? 'Listing files…' : `${progress.files.toLocaleString()} of ${progress.total.toLocaleString()} files · ${formatBytes(progress.bytes)}`}
          </p>
        </div>
      )}
      <p className="qv-settings-note">Total size of everything under the storage folder, including file history.</p>
    </Section>
  );
}

export function StorageTab({ items, folderDialog, launchers }: { items: WorkspaceListItem[]; folderDialog?: FolderDialog; launchers?: React.ReactNode }) {
  const [folder, setFolder] = useState(() => readSyncFolder());
  const { confirm, dialog } = useConfirm();
  const save = async (choice: string) => {
    const deps = platformFolderDeps((question) => confirm({ title: 'Use this folder?', body: question, confirmLabel: 'Use folder' }));
    const vetted = await vetFolderChoice(choice, otherWorkspaceFolders(items, null), deps);
    setFolder(await changeDefaultFolder(vetted, items, setWorkspaceFolder));
  };
  return (
    <SettingsPageFrame screen="Settings › Storage" title="Storage">
      <p className="qv-settings-intro">Where this device keeps your workspace files on disk. These settings are per install, not per account.</p>
      <Section label="Default storage location">
        <FolderPicker value={folder} onSave={save} note={STORAGE_NOTE} dialog={folderDialog} />
      </Section>
      <DiskUsage key={folder ?? ''} folder={folder} />
      <Section>
        <AgentAccessSection />
      </Section>
      {launchers && <Section>{launchers}</Section>}
      {dialog}
    </SettingsPageFrame>
  );
}
