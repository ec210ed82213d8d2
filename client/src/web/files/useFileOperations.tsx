// Every file operation of the workspace screens: create, folders, rename and
// move, delete, upload and download. Typed names pass one check, taken names
// are refused, and a failing facade call ends in a toast, never unhandled.
import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode, type RefObject } from 'react';
import { useNavigate } from 'react-router';
import { isBlobEntry } from '../../shared/files/blob-paths.ts';
import type { ListedEntry } from '../../shared/files/workspace-meta.ts';
import type { WorkspaceFiles } from '../../shared/files/workspace-files.ts';
import { opensInEditor, typeAhead } from '../editor/typeAhead.ts';
import { revealInFileManager } from '../shell/platformServices.ts';
import { usePlatform } from '../shell/PlatformContext.tsx';
import { fileRecentId, recordRecent } from '../palette/recents.ts';
import { ConfirmDialog, RenameDialog, Toast, TOAST_MS, type ConfirmRequest } from './dialogs.tsx';
import { downloadWorkspaceFile } from './download.ts';
import { fileRoute } from './fileRoute.ts';
import { alreadyExists, checkTypedPath, lastSegment, takenName } from './pathCheck.ts';
import { uploadAll, type UploadItem } from './uploadAll.ts';
import { FOLDER_MARKER, fileAbove, isFolderMarker, isHiddenPath, pathTaken } from './userFiles.ts';

export interface FileOperationsInput {
  wsId: string;
  files: readonly ListedEntry[];
  fileOps: WorkspaceFiles | null;
  routePrefix: string;
  selectedPath: string | null;
  enc: { fileId: (path: string) => string | null } | null;
  localDiskPath: string | null;
  onAfterMutate?: () => void;
}

const reasonOf = (error: unknown): string => (error as Error)?.message || String(error ?? 'Unknown error');

/** Why the path cannot be made, or null. */
export function creationRefusal(files: readonly ListedEntry[], path: string): string | null {
  if (pathTaken(files, path)) return alreadyExists(path);
  // A folder over a file's path would hide the file (and the mirror would drop it on disk).
  const file = fileAbove(files, path);
  return file ? alreadyExists(file) : null;
}

function isBelow(path: string, folder: string): boolean {
  return path === folder || path.startsWith(`${folder}/`);
}

export function deleteQuestion(files: readonly ListedEntry[], path: string): { title: string; body: ReactNode; targets: string[] } {
  const below = files.filter((e) => e.path.startsWith(`${path}/`));
  if (below.length === 0) {
    return { title: 'Delete file?', body: <>Delete <code style={{ fontFamily: 'var(--qv-mono)' }}>{path}</code>? This can't be undone.</>, targets: [path] };
  }
  const targets = files.filter((e) => isBelow(e.path, path)).map((e) => e.path);
  const n = targets.filter((p) => !isFolderMarker(p)).length;
  const items = n > 0 ? ` and its ${n} item${n === 1 ? '' : 's'}` : '';
  return {
    title: 'Delete folder?',
    body: <>Delete folder <code style={{ fontFamily: 'var(--qv-mono)' }}>{path}</code>{items}? This can't be undone.</>,
    targets,
  };
}

export function useFileOperations(input: FileOperationsInput) {
  const { wsId, files, fileOps, routePrefix, selectedPath, enc, localDiskPath, onAfterMutate } = input;
  const navigate = useNavigate();
  const platform = usePlatform();
  const [showNewFile, setShowNewFile] = useState(false);
  const [newFilePath, setNewFilePathState] = useState('');
  const [newFileError, setNewFileError] = useState<string | null>(null);
  const [showNewFolder, setShowNewFolder] = useState(false);
  const [newFolderPath, setNewFolderPathState] = useState('');
  const [newFolderError, setNewFolderError] = useState<string | null>(null);
  const [openDirs, setOpenDirs] = useState<Set<string>>(() => new Set());
  const [renaming, setRenaming] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<ConfirmRequest | null>(null);
  const [toast, setToast] = useState<string | null>(null);
  const uploadRef = useRef<HTMLInputElement>(null) as RefObject<HTMLInputElement | null>;
  // Operations read the newest list even from a stale closure (a dialog opened earlier).
  const filesRef = useRef(files);
  filesRef.current = files;

  useEffect(() => {
    if (toast === null) return;
    const timer = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  const flashError = useCallback((text: string) => setToast(text), []);
  const setNewFilePath = useCallback((text: string) => {
    setNewFilePathState(text);
    setNewFileError(null);
  }, []);
  const setNewFolderPath = useCallback((text: string) => {
    setNewFolderPathState(text);
    setNewFolderError(null);
  }, []);

  const toggleDir = useCallback((path: string) => {
    setOpenDirs((prev) => {
      const next = new Set(prev);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });
  }, []);

  const openFoldersOf = useCallback((path: string, includeSelf: boolean) => {
    const segments = path.split('/');
    setOpenDirs((prev) => {
      const next = new Set(prev);
      const upTo = includeSelf ? segments.length : segments.length - 1;
      for (let i = 1; i <= upTo; i++) next.add(segments.slice(0, i).join('/'));
      return next;
    });
  }, []);

  const selectFile = useCallback(
    (path: string) => {
      if (!isHiddenPath(path)) recordRecent(wsId, fileRecentId(path));
      navigate(fileRoute(routePrefix, path));
    },
    [wsId, routePrefix, navigate],
  );

  /** Creates an empty file; answers the refusal or failure text, or null once it is made. */
  const createFileAt = useCallback(
    async (text: string): Promise<string | null> => {
      if (!fileOps) return null;
      const checked = checkTypedPath(text);
      if (!checked.ok) return checked.error;
      const refusal = creationRefusal(filesRef.current, checked.path);
      if (refusal) return refusal;
      // What is typed from here on belongs to the new file.
      if (opensInEditor(checked.path, null)) typeAhead.holdFor(checked.path);
      try {
        await fileOps.writeFile(checked.path, '');
      } catch (error) {
        if (typeAhead.heldFor === checked.path) typeAhead.end();
        const message = `Couldn't create ${lastSegment(checked.path)}. ${reasonOf(error)}`;
        flashError(message);
        return message;
      }
      onAfterMutate?.();
      openFoldersOf(checked.path, false);
      selectFile(checked.path);
      return null;
    },
    [fileOps, flashError, onAfterMutate, openFoldersOf, selectFile],
  );

  /** The palette's create: a refusal shows as the toast. */
  const createFileFromPalette = useCallback(
    async (text: string) => {
      const refusal = await createFileAt(text);
      if (refusal) flashError(refusal);
    },
    [createFileAt, flashError],
  );

  const createFile = useCallback(
    async (e?: FormEvent) => {
      e?.preventDefault();
      const refusal = await createFileAt(newFilePath);
      if (refusal) {
        setNewFileError(refusal);
        return;
      }
      setShowNewFile(false);
      setNewFilePathState('');
    },
    [createFileAt, newFilePath],
  );

  const createFolder = useCallback(
    async (e?: FormEvent) => {
      e?.preventDefault();
      if (!fileOps) return;
      const checked = checkTypedPath(newFolderPath);
      if (!checked.ok) {
        setNewFolderError(checked.error);
        return;
      }
      const refusal = creationRefusal(filesRef.current, checked.path);
      if (refusal) {
        setNewFolderError(refusal);
        return;
      }
      try {
        await fileOps.writeFile(`${checked.path}/${FOLDER_MARKER}`, '');
      } catch (error) {
        const message = `Couldn't create ${lastSegment(checked.path)}. ${reasonOf(error)}`;
        setNewFolderError(message);
        flashError(message);
        return;
      }
      setShowNewFolder(false);
      setNewFolderPathState('');
      openFoldersOf(checked.path, true);
      onAfterMutate?.();
    },
    [fileOps, newFolderPath, flashError, openFoldersOf, onAfterMutate],
  );

  const deleteFile = useCallback(
    async (path: string) => {
      if (!fileOps) return;
      const question = deleteQuestion(filesRef.current, path);
      const ok = await new Promise<boolean>((resolve) =>
        setConfirming({ title: question.title, body: question.body, confirmLabel: 'Delete', tone: 'danger', resolve }),
      );
      setConfirming(null);
      if (!ok) return;
      try {
        for (const target of question.targets) await fileOps.deleteFile(target);
      } catch (error) {
        flashError(`Couldn't delete ${lastSegment(path)}. ${reasonOf(error)}`);
        onAfterMutate?.();
        return;
      }
      if (selectedPath && isBelow(selectedPath, path)) navigate(routePrefix);
      onAfterMutate?.();
    },
    [fileOps, flashError, navigate, onAfterMutate, routePrefix, selectedPath],
  );

  const startRename = useCallback((path: string) => setRenaming(path), []);

  /**
   * Renames a file or a folder with everything below it. A name that cannot be
   * used is refused before anything moves; a taken name is marked so the
   * dialog can show it as the toast.
   */
  const rename = useCallback(
    async (from: string, text: string): Promise<{ refusal: string; taken?: true } | null> => {
      if (!fileOps) return null;
      if (text.trim() === '' || text === from) return null;
      const checked = checkTypedPath(text);
      if (!checked.ok) return { refusal: checked.error };
      const to = checked.path;
      if (to === from) return null;
      const current = filesRef.current;
      const isFolder = current.some((e) => e.path.startsWith(`${from}/`));
      if (isFolder && isBelow(to, from)) return { refusal: 'A folder can’t be moved into itself.' };
      const moves = isFolder
        ? current.filter((e) => isBelow(e.path, from)).map((e) => [e.path, to + e.path.slice(from.length)] as const)
        : [[from, to] as const];
      const existing = new Set(current.map((e) => e.path));
      if (moves.some(([, dest]) => existing.has(dest))) return { refusal: takenName(to), taken: true };
      if (!isFolder && current.some((e) => e.path.startsWith(`${to}/`))) return { refusal: takenName(to), taken: true };
      const fileOver = fileAbove(current, to);
      if (fileOver && !isBelow(fileOver, from)) return { refusal: takenName(fileOver), taken: true };
      try {
        for (const [a, b] of moves) await fileOps.renameFile(a, b);
      } catch (error) {
        console.error('[rename] failed', error);
        flashError(`Couldn't rename ${lastSegment(from)}. ${reasonOf(error)}`);
        onAfterMutate?.();
        return null;
      }
      if (selectedPath && isBelow(selectedPath, from)) navigate(fileRoute(routePrefix, to + selectedPath.slice(from.length)));
      openFoldersOf(to, isFolder);
      onAfterMutate?.();
      return null;
    },
    [fileOps, flashError, navigate, onAfterMutate, openFoldersOf, routePrefix, selectedPath],
  );

  /** A rename from elsewhere (the file header): the refusal's text, or null once done. */
  const renameTo = useCallback(async (from: string, text: string) => (await rename(from, text))?.refusal ?? null, [rename]);

  const uploadFiles = useCallback(
    async (list: FileList | readonly File[] | null) => {
      if (!fileOps || !list || list.length === 0) return;
      const items: UploadItem[] = [...list].map((file) => ({
        path: ((file as File & { webkitRelativePath?: string }).webkitRelativePath || file.name).replace(/^\/+/, ''),
        file,
      }));
      const refused = items.map((item) => checkTypedPath(item.path)).find((c) => !c.ok);
      if (refused && !refused.ok) {
        flashError(refused.error);
        return;
      }
      const failures = await uploadAll(fileOps, items);
      onAfterMutate?.();
      if (failures.length > 0) flashError(`${failures.map((f) => f.path).join(', ')} failed.`);
    },
    [fileOps, flashError, onAfterMutate],
  );

  const downloadFile = useCallback(
    async (path: string) => {
      try {
        if (platform === 'desktop' && localDiskPath) {
          await revealInFileManager(`${localDiskPath.replace(/\/+$/, '')}/${path}`);
          return;
        }
        if (!fileOps) return;
        const entry = filesRef.current.find((e) => e.path === path);
        await downloadWorkspaceFile(fileOps, path, { isBlob: isBlobEntry(path, entry?.kind), fileId: enc?.fileId(path) ?? null });
      } catch {
        flashError(`Couldn't download ${lastSegment(path)}.`);
      }
    },
    [enc, fileOps, flashError, localDiskPath, platform],
  );

  const renamingIsFolder = renaming !== null && files.some((e) => e.path.startsWith(`${renaming}/`));
  const dialogs = (
    <>
      {renaming !== null && (
        <RenameDialog
          key={renaming}
          path={renaming}
          isFolder={renamingIsFolder}
          onClose={() => setRenaming(null)}
          onSubmit={async (text) => {
            const outcome = await rename(renaming, text);
            if (!outcome) {
              setRenaming(null);
              return null;
            }
            // A taken name is the toast; the dialog stays open with what was typed.
            if (outcome.taken) {
              flashError(outcome.refusal);
              return '';
            }
            return outcome.refusal;
          }}
        />
      )}
      {confirming && <ConfirmDialog request={confirming} />}
      {toast !== null && <Toast text={toast} />}
    </>
  );

  return {
    showNewFile, setShowNewFile, newFilePath, setNewFilePath, newFileError,
    showNewFolder, setShowNewFolder, newFolderPath, setNewFolderPath, newFolderError,
    openDirs, toggleDir, uploadRef, selectFile, downloadFile, flashError, deleteFile,
    createFileAt, createFileFromPalette, createFile, createFolder, uploadFiles, startRename, renameTo, dialogs,
  };
}

export type FileOperations = ReturnType<typeof useFileOperations>;
