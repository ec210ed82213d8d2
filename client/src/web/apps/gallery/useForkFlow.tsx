// Forking a gallery app into this workspace: load its install manifest, ask
// with what it will reach and where it lands, then fork.
import { useState, type ReactNode } from 'react';
import type { GalleryApi, InstallManifest } from '../../../shared/apps/gallery-api.ts';
import { forkConfirmation, forkFolderFor, forkFromGallery } from '../../../shared/apps/gallery-fork.ts';
import type { RecordHub } from '../../../shared/apps/installed-apps.ts';
import type { WorkspaceFiles } from '../../../shared/files/workspace-files.ts';
import { isGalleryId } from '../appRoutes.ts';
import { ConfirmDialog, errorText } from '../appsUi.tsx';
import { ForkConfirmBody } from './ForkConfirmBody.tsx';

export interface ForkFlowOptions {
  workspaceId: string;
  hub: RecordHub;
  files: WorkspaceFiles;
  api: GalleryApi;
  onForked?(name: string): void;
}

export interface ForkFlow {
  start(id: string, version?: string): Promise<void>;
  error: string | null;
  dialog: ReactNode;
}

export function useForkFlow({ workspaceId, hub, files, api, onForked }: ForkFlowOptions): ForkFlow {
  const [info, setInfo] = useState<InstallManifest | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [dialogError, setDialogError] = useState<string | null>(null);

  const start = async (id: string, version?: string) => {
    setError(null);
    setDialogError(null);
    if (!isGalleryId(id)) {
      setError('Could not load that app.');
      return;
    }
    try {
      setInfo(await api.galleryInstallManifest(id, version));
    } catch (e) {
      setError(errorText(e, 'Could not load that app.'));
    }
  };

  let dialog: ReactNode = null;
  if (info) {
    const { folder, ontoExisting } = forkFolderFor(hub, info);
    const hosts = info.hosts ?? [];
    const texts = forkConfirmation({ displayName: info.displayName || info.slug, version: info.version, hosts, folder, ontoExisting });
    const fork = async () => {
      setBusy(true);
      setDialogError(null);
      try {
        const { name } = await forkFromGallery(files, api, info.id, info.version, { installName: folder, workspaceId });
        setInfo(null);
        onForked?.(name);
      } catch (e) {
        setDialogError(errorText(e, 'Fork failed.'));
      } finally {
        setBusy(false);
      }
    };
    dialog = (
      <ConfirmDialog title={texts.title} confirmLabel={busy ? 'Forking…' : texts.button} busy={busy} error={dialogError} onConfirm={() => void fork()} onCancel={() => setInfo(null)}>
        <ForkConfirmBody origin={`@${info.handle}/${info.slug}`} version={info.version} hosts={hosts} texts={texts} />
      </ConfirmDialog>
    );
  }
  return { start, error, dialog };
}
