// Where a download went, or why it did not: the native side saves every
// download the page starts and reports it once it has ended.
import { X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { folderLabel } from '../surface/workspaceRows.ts';
import { listen } from './nativeBridge.ts';
import { revealInFileManager, revealLabel } from './platformServices.ts';

export const DOWNLOAD_FINISHED_EVENT = 'download://finished';
export const NOTICE_MS = 8000;

type Finished = { ok: true; path: string; name: string } | { ok: false; name: string; error: string };

function isFinished(value: unknown): value is Finished {
  const v = value as Record<string, unknown> | null;
  if (!v || typeof v !== 'object' || typeof v.name !== 'string') return false;
  return v.ok === true ? typeof v.path === 'string' : v.ok === false && typeof v.error === 'string';
}

/** The saved name first (what the person looks for), then the folder it is in. */
function SavedAt({ path }: { path: string }) {
  const slash = path.lastIndexOf('/');
  return (
    <>
      Saved <span className="qv-notice-path">{path.slice(slash + 1)}</span> in <span className="qv-notice-path">{folderLabel(path.slice(0, slash)) || '/'}</span>
    </>
  );
}

export function DownloadNotice({ noticeMs = NOTICE_MS }: { noticeMs?: number }) {
  const [shown, setShown] = useState<Finished | null>(null);
  useEffect(() => listen(DOWNLOAD_FINISHED_EVENT, (e) => isFinished(e.payload) && setShown(e.payload)), []);
  useEffect(() => {
    if (!shown) return;
    const timer = setTimeout(() => setShown(null), noticeMs);
    return () => clearTimeout(timer);
  }, [shown, noticeMs]);
  if (!shown) return null;
  return (
    <div role="status" className={`qv-notice${shown.ok ? '' : ' is-error'}`} data-testid="download-notice">
      <span className="qv-notice-text">
        {shown.ok ? <SavedAt path={shown.path} /> : `Couldn't save ${shown.name}: ${shown.error}`}
      </span>
      {shown.ok && (
        <button type="button" className="qv-notice-action" onClick={() => void revealInFileManager(shown.path).catch(() => {})}>
          {revealLabel()}
        </button>
      )}
      <button type="button" className="qv-notice-close" aria-label="Dismiss" title="Dismiss" onClick={() => setShown(null)}>
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}
