// The Shared Files page: the workspace's files as a tree, with the forms to
// create a file or a folder and the upload button.
import { useMemo, type CSSProperties, type FormEvent } from 'react';
import { FilePlus, FolderPlus, Upload } from 'lucide-react';
import type { ListedEntry } from '../../shared/files/workspace-meta.ts';
import { Button } from '../shell/Button.tsx';
import { buildFileTree } from './buildFileTree.ts';
import { errorLine, fieldStyle } from './dialogs.tsx';
import { FileTreeModel } from './fileTreeModel.ts';
import { VirtualFileTree } from './VirtualFileTree.tsx';
import type { FileOperations } from './useFileOperations.tsx';
import type { FilePeer } from './peers.ts';
import type { MoveIntoApp } from './MoveIntoApp.tsx';
import { isUserFile, markedFolders } from './userFiles.ts';

const page: CSSProperties = {
  maxWidth: 880, margin: '0 auto', padding: '28px 32px 48px', boxSizing: 'border-box', fontFamily: 'var(--qv-sans)', color: 'var(--qv-fg)',
};
const headerRow: CSSProperties = { display: 'flex', alignItems: 'center', gap: 8, marginBottom: 16, flexWrap: 'wrap' };
const note: CSSProperties = { color: 'var(--qv-fg-3)', fontSize: 'var(--qv-fz-ui)', padding: '24px 0', textAlign: 'center' };

/** The tree of the user's files: markers become folders, the workspace's own area stays out. */
export function userFileTree(files: readonly ListedEntry[]) {
  return buildFileTree(files.filter((e) => isUserFile(e.path)), markedFolders(files));
}

function InlineForm({ label, placeholder, value, error, onChange, onSubmit, onCancel }: {
  label: string; placeholder: string; value: string; error: string | null;
  onChange: (text: string) => void; onSubmit: (e: FormEvent) => void; onCancel: () => void;
}) {
  return (
    <form onSubmit={onSubmit} style={{ display: 'flex', flexDirection: 'column', gap: 6, marginBottom: 12 }}>
      <div style={{ display: 'flex', gap: 8 }}>
        <input
          autoFocus
          aria-label={label}
          aria-invalid={error ? true : undefined}
          placeholder={placeholder}
          value={value}
          spellCheck={false}
          style={{ ...fieldStyle, borderColor: error ? 'var(--qv-err)' : undefined }}
          onChange={(e) => onChange(e.target.value)}
          onKeyDown={(e) => e.key === 'Escape' && onCancel()}
        />
        <Button type="submit" size="sm">Create</Button>
        <Button variant="secondary" size="sm" onClick={onCancel}>Cancel</Button>
      </div>
      {error && <p role="alert" style={errorLine}>{error}</p>}
    </form>
  );
}

export function SharedFilesPage({ ops, files, tree, routePrefix, selectedPath, peerFiles, ready, move = null }: {
  ops: FileOperations;
  files: readonly ListedEntry[];
  /** The host's tree of these files, kept current as they change; built from `files` when absent. */
  tree?: FileTreeModel;
  routePrefix: string;
  selectedPath: string | null;
  peerFiles?: ReadonlyMap<string, FilePeer[]>;
  /** The workspace is loaded and writable. */
  ready: boolean;
  /** Moving a file into an app, for admins and owners. */
  move?: MoveIntoApp | null;
}) {
  const built = useMemo(() => (tree ? null : FileTreeModel.of(files.filter((e) => isUserFile(e.path)), markedFolders(files))), [tree, files]);
  const model = tree ?? built!;
  return (
    <div data-screen="SharedFiles" style={page}>
      <div style={headerRow}>
        <h1 style={{ margin: 0, fontSize: 18, fontWeight: 600, flex: 1 }}>Shared Files</h1>
        <button type="button" className="qv-icon-button" disabled={!ready} onClick={() => { ops.setShowNewFolder(false); ops.setShowNewFile(true); }}>
          <FilePlus size={15} /> New file
        </button>
        <button type="button" className="qv-icon-button" disabled={!ready} onClick={() => { ops.setShowNewFile(false); ops.setShowNewFolder(true); }}>
          <FolderPlus size={15} /> New folder
        </button>
        <button type="button" className="qv-icon-button" disabled={!ready} onClick={() => ops.uploadRef.current?.click()}>
          <Upload size={15} /> Upload
        </button>
        <input
          ref={ops.uploadRef}
          type="file"
          multiple
          aria-label="Upload files"
          data-testid="upload-input"
          style={{ display: 'none' }}
          onChange={(e) => {
            const list = e.target.files ? [...e.target.files] : [];
            e.target.value = '';
            void ops.uploadFiles(list);
          }}
        />
      </div>
      {ops.showNewFile && (
        <InlineForm
          label="New file name" placeholder="notes/plan.md" value={ops.newFilePath} error={ops.newFileError}
          onChange={ops.setNewFilePath} onSubmit={(e) => void ops.createFile(e)}
          onCancel={() => { ops.setShowNewFile(false); ops.setNewFilePath(''); }}
        />
      )}
      {ops.showNewFolder && (
        <InlineForm
          label="New folder name" placeholder="notes" value={ops.newFolderPath} error={ops.newFolderError}
          onChange={ops.setNewFolderPath} onSubmit={(e) => void ops.createFolder(e)}
          onCancel={() => { ops.setShowNewFolder(false); ops.setNewFolderPath(''); }}
        />
      )}
      <div style={{ border: '1px solid var(--qv-border)', borderRadius: 8, background: 'var(--qv-bg-elev)', padding: 4 }}>
        {!ready ? (
          <div style={note}>Loading files…</div>
        ) : model.nodes.length === 0 ? (
          <div style={note}>No files yet. Create one, upload, or drop files here.</div>
        ) : (
          <VirtualFileTree
            nodes={model.nodes}
            version={model.version}
            label="Shared files"
            selectedPath={selectedPath}
            routePrefix={routePrefix}
            openDirs={ops.openDirs}
            toggleDir={ops.toggleDir}
            onRename={ops.startRename}
            onDelete={ops.deleteFile}
            onDownload={ops.downloadFile}
            onMoveIntoApp={move?.start}
            moveTargets={move?.targets}
            peerFiles={peerFiles}
          />
        )}
      </div>
      {move?.dialog}
    </div>
  );
}
