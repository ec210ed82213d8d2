// Dropping onto the workspace screen: a folder opens the import preview,
// plain files are uploaded at once; failures end in the error dialog.
import { useCallback, useRef, useState, type DragEvent } from 'react';
import { useNavigate } from 'react-router';
import type { WorkspaceFiles } from '../../shared/files/workspace-files.ts';
import { serviceApi } from '../../shared/api/serviceApi.ts';
import { refreshWorkspaceLists } from '../shell/order/useWorkspaceList.ts';
import { Button } from '../shell/Button.tsx';
import { dialogButtons, dialogTitle, Modal } from './dialogs.tsx';
import { importDroppedFolder, importSummary, type DroppedFile } from './folderImport.ts';
import { checkTypedPath } from './pathCheck.ts';
import { failureSummary, uploadAll } from './uploadAll.ts';

export type ImportState =
  | { kind: 'idle' }
  | { kind: 'preview'; folderName: string; files: DroppedFile[] }
  | { kind: 'uploading'; folderName: string; progress: number; total: number }
  | { kind: 'error'; message: string };

const PREVIEW_LIMIT = 50;
const carriesFiles = (e: DragEvent) => [...(e.dataTransfer?.types ?? [])].includes('Files');

export function useDropImport({ fileOps, onAfterMutate }: { fileOps: WorkspaceFiles | null; onAfterMutate?: () => void }) {
  const navigate = useNavigate();
  const [state, setState] = useState<ImportState>({ kind: 'idle' });
  const [dragCount, setDragCount] = useState(0);
  const counter = useRef(0);

  const onDragEnter = useCallback((e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    counter.current++;
    setDragCount(counter.current);
  }, []);
  const onDragOver = useCallback((e: DragEvent) => {
    if (carriesFiles(e)) e.preventDefault();
  }, []);
  const onDragLeave = useCallback((e: DragEvent) => {
    if (!carriesFiles(e)) return;
    counter.current = Math.max(0, counter.current - 1);
    setDragCount(counter.current);
  }, []);

  const uploadPlain = useCallback(async (items: { path: string; file: File }[]) => {
    if (!fileOps) return;
    const refused = items.map((i) => checkTypedPath(i.path)).find((c) => !c.ok);
    if (refused && !refused.ok) {
      setState({ kind: 'error', message: refused.error });
      return;
    }
    const failures = await uploadAll(fileOps, items);
    onAfterMutate?.();
    if (failures.length > 0) setState({ kind: 'error', message: failureSummary(failures) });
  }, [fileOps, onAfterMutate]);

  const onDrop = useCallback(async (e: DragEvent) => {
    e.preventDefault();
    counter.current = 0;
    setDragCount(0);
    const transfer = e.dataTransfer;
    if (!transfer || !fileOps) return;
    // The entries must be taken before the event returns; the reading may go on after.
    const items = [...(transfer.items ?? [])].map((item) => ({ webkitGetAsEntry: () => item.webkitGetAsEntry?.() ?? null }));
    const plain = [...(transfer.files ?? [])];
    try {
      const folder = await importDroppedFolder({ items: items.length > 0 ? [items[0]] : [] });
      if (folder) {
        setState({ kind: 'preview', ...folder });
        return;
      }
    } catch (error) {
      setState({ kind: 'error', message: (error as Error)?.message || 'Import failed' });
      return;
    }
    await uploadPlain(plain.map((file) => ({ path: file.name, file })));
  }, [fileOps, uploadPlain]);

  const copyInto = useCallback(async (folderName: string, files: DroppedFile[]) => {
    if (!fileOps) return;
    setState({ kind: 'uploading', folderName, progress: 0, total: files.length });
    try {
      const failures = await uploadAll(
        fileOps,
        files.map((f) => ({ path: `${folderName}/${f.path}`, file: f.file })),
        (done, total) => setState({ kind: 'uploading', folderName, progress: done, total }),
      );
      onAfterMutate?.();
      setState(failures.length > 0 ? { kind: 'error', message: failureSummary(failures) } : { kind: 'idle' });
    } catch (error) {
      setState({ kind: 'error', message: (error as Error)?.message || 'Upload failed' });
    }
  }, [fileOps, onAfterMutate]);

  const createWorkspace = useCallback(async (folderName: string) => {
    try {
      const created = (await serviceApi.createWorkspace({ name: folderName.trim() })) as { id?: string; workspace?: { id?: string } };
      const id = created?.id ?? created?.workspace?.id;
      refreshWorkspaceLists();
      setState({ kind: 'idle' });
      if (id) navigate(`/w/${encodeURIComponent(id)}`);
    } catch (error) {
      const text = (error as { message?: string })?.message;
      setState({ kind: 'error', message: text || 'Could not create the workspace.' });
    }
  }, [navigate]);

  return { state, setState, isDragging: dragCount > 0, onDragEnter, onDragOver, onDragLeave, onDrop, copyInto, createWorkspace };
}

export function ImportDialogs({ drop, workspaceName }: { drop: ReturnType<typeof useDropImport>; workspaceName: string }) {
  const { state, setState } = drop;
  const close = () => setState({ kind: 'idle' });
  if (state.kind === 'idle') return null;
  if (state.kind === 'error') {
    return (
      <Modal label="Import failed" onClose={close}>
        <h2 style={dialogTitle}>Import failed</h2>
        <p style={{ margin: 0, color: 'var(--qv-fg-2)', overflowWrap: 'anywhere' }}>{state.message}</p>
        <div style={dialogButtons}><Button size="sm" autoFocus onClick={close}>Close</Button></div>
      </Modal>
    );
  }
  if (state.kind === 'uploading') {
    const share = state.total > 0 ? state.progress / state.total : 0;
    return (
      <Modal label="Importing" onClose={() => {}}>
        <h2 style={dialogTitle}>Importing "{state.folderName}"…</h2>
        <div style={{ height: 6, borderRadius: 3, background: 'var(--qv-bg-deep)', overflow: 'hidden' }}>
          <div style={{ width: `${share * 100}%`, height: '100%', background: 'var(--qv-accent)', transition: 'width 120ms' }} />
        </div>
        <p style={{ margin: 0, color: 'var(--qv-fg-3)', fontVariantNumeric: 'tabular-nums' }}>{state.progress} / {state.total} files</p>
      </Modal>
    );
  }
  const shown = state.files.slice(0, PREVIEW_LIMIT);
  const more = state.files.length - shown.length;
  return (
    <Modal label="Import" onClose={close}>
      <h2 style={dialogTitle}>Import "{state.folderName}"</h2>
      <p style={{ margin: 0, color: 'var(--qv-fg-2)' }}>{importSummary(state.files)}</p>
      <div style={{ maxHeight: 220, overflow: 'auto', fontFamily: 'var(--qv-mono)', fontSize: 'var(--qv-fz-meta)', color: 'var(--qv-fg-2)', background: 'var(--qv-bg)', border: '1px solid var(--qv-border)', borderRadius: 6, padding: '6px 8px' }}>
        {shown.map((f) => <div key={f.path}>{f.path}</div>)}
        {more > 0 && <div style={{ color: 'var(--qv-fg-3)' }}>…and {more} more</div>}
      </div>
      <div style={{ ...dialogButtons, flexWrap: 'wrap' }}>
        <Button variant="secondary" size="sm" onClick={close}>Cancel</Button>
        <Button variant="secondary" size="sm" onClick={() => void drop.createWorkspace(state.folderName)}>Create new workspace</Button>
        <Button size="sm" autoFocus onClick={() => void drop.copyInto(state.folderName, state.files)}>Copy into "{workspaceName}"</Button>
      </div>
    </Modal>
  );
}
