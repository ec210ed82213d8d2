// The one action under a file the page cannot edit: show it in its folder
// on the desktop when the workspace has one, else download it.
import { useState } from 'react';
import { Download, FolderOpen } from 'lucide-react';
import { revealInFileManager, revealLabel } from '../shell/platformServices.ts';

export interface FileAction {
  /** The file on disk, when the desktop has the workspace in a folder. */
  revealPath: string | null;
  download: () => Promise<void>;
  reveal?: (path: string) => Promise<void>;
}

export const DOWNLOAD_FAILED = 'Download failed';
export const REVEAL_FAILED = 'Couldn’t show the file in its folder';

/** Runs the action; `failure` is the sentence to show after a failed one. */
export function useFileAction(action: FileAction) {
  const [failure, setFailure] = useState<string | null>(null);
  const run = async () => {
    setFailure(null);
    try {
      if (action.revealPath) await (action.reveal ?? revealInFileManager)(action.revealPath);
      else await action.download();
    } catch {
      setFailure(action.revealPath ? REVEAL_FAILED : DOWNLOAD_FAILED);
    }
  };
  return { failure, run };
}

export function FileActionButton({ action, onRun }: { action: FileAction; onRun: () => void }) {
  return (
    <button type="button" className="qv-viewer-action" onClick={onRun}>
      {action.revealPath ? <FolderOpen size={14} /> : <Download size={14} />}
      {action.revealPath ? revealLabel() : 'Download'}
    </button>
  );
}
