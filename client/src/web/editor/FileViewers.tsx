// The views of files the page does not edit: app code as read-only text,
// blobs and media files with a preview where the type has one.
import { useEffect, useMemo, useRef, useState } from 'react';
import { File, FileArchive, FileAudio, FileImage, FileText, FileVideo } from 'lucide-react';
import { formatBytes } from '../shell/format.ts';
import { lastSegment } from '../files/pathCheck.ts';
import { FileActionButton, useFileAction, type FileAction } from './FileActions.tsx';
import { moreLinesNote, shownText } from './readOnlyText.ts';
import { useFileText, useFileUrl, type BlobReader, type ObjectUrls } from './useFileBytes.ts';
import { extensionOf, previewKindOf, type PreviewKind } from './viewChoice.ts';

export const NOT_SYNCED_YET = 'This file has not synced to this device yet.';
export const MEDIA_FAILED = 'Couldn\'t load this file. It may be missing, or it can\'t be decrypted with your current key.';

/** Shown in the page; a PDF is not: it opens in the system's viewer from its folder, or is downloaded. */
function inlinePreview(path: string): PreviewKind {
  const kind = previewKindOf(path);
  return kind === 'document' ? null : kind;
}

function FileIcon({ path }: { path: string }) {
  const kind = previewKindOf(path);
  const Icon = kind === 'image' ? FileImage : kind === 'video' ? FileVideo : kind === 'audio' ? FileAudio
    : kind === 'document' ? FileText : ['zip', 'tar', 'gz', 'rar', '7z'].includes(extensionOf(path)) ? FileArchive : File;
  return <Icon size={48} strokeWidth={1.25} className="qv-viewer-icon" aria-hidden />;
}

function Preview({ kind, url, name }: { kind: PreviewKind; url: string; name: string }) {
  if (kind === 'image') return <img className="qv-viewer-image" src={url} alt={name} />;
  if (kind === 'video') return <video className="qv-viewer-video" src={url} controls aria-label={name} />;
  if (kind === 'audio') return <audio src={url} controls aria-label={name} />;
  return null;
}

export interface ViewerProps {
  path: string;
  read: BlobReader;
  action: FileAction;
  urls?: ObjectUrls;
}

/** Centred icon, name, size and the action: for what has no preview here. */
function FileCard({ path, sizeBytes, action, note }: { path: string; sizeBytes?: number; action: FileAction; note?: string }) {
  const { failure, run } = useFileAction(action);
  return (
    <div className="qv-viewer-card" data-testid="file-card">
      <FileIcon path={path} />
      <div className="qv-viewer-name">{lastSegment(path)}</div>
      {sizeBytes !== undefined && <div className="qv-viewer-meta">{formatBytes(sizeBytes)}</div>}
      {note && <div className="qv-viewer-meta">{note}</div>}
      <FileActionButton action={action} onRun={() => void run()} />
      {failure && <div className="qv-viewer-error" role="alert">{failure}</div>}
    </div>
  );
}

function PreviewWithFooter({ path, url, kind, sizeBytes, action }: { path: string; url: string; kind: PreviewKind; sizeBytes?: number; action: FileAction }) {
  const { failure, run } = useFileAction(action);
  const name = lastSegment(path);
  return (
    <div className="qv-viewer" data-testid="file-preview">
      <div className="qv-viewer-stage">
        <Preview kind={kind} url={url} name={name} />
      </div>
      <footer className="qv-viewer-footer">
        <span>{sizeBytes === undefined ? name : `${name} · ${formatBytes(sizeBytes)}`}</span>
        {failure && <span className="qv-viewer-error" role="alert">{failure}</span>}
        <FileActionButton action={action} onRun={() => void run()} />
      </footer>
    </div>
  );
}

export function BlobViewer({ path, read, action, urls, sizeBytes }: ViewerProps & { sizeBytes: number }) {
  const kind = inlinePreview(path);
  const loaded = useFileUrl(read, path, kind !== null, urls);
  if (kind && loaded.status === 'ready') return <PreviewWithFooter path={path} url={loaded.value} kind={kind} sizeBytes={sizeBytes} action={action} />;
  return <FileCard path={path} sizeBytes={sizeBytes} action={action} />;
}

export function MediaViewer({ path, read, action, urls }: ViewerProps) {
  const kind = inlinePreview(path);
  const loaded = useFileUrl(read, path, kind !== null, urls);
  if (!kind) return <FileCard path={path} action={action} note={previewKindOf(path) === 'document' ? undefined : 'Preview not available'} />;
  if (loaded.status === 'failed') return <p className="qv-viewer-centre" role="alert">{MEDIA_FAILED}</p>;
  if (loaded.status === 'loading') return <p className="qv-viewer-centre">Loading…</p>;
  return <PreviewWithFooter path={path} url={loaded.value} kind={kind} action={action} />;
}

/** Pixel height of one line of the read-only viewer (fixed, so only the lines in view are laid out). */
export const LINE_PX = 20;
const OVERSCAN = 40;
/** Lines shown before the viewer knows its height (and in tests without layout). */
const FIRST_WINDOW = 200;

/** The lines in view of a scrolling box: a 5,000-line file lays out a screenful, not all of it. */
function LineWindow({ lines }: { lines: readonly string[] }) {
  const box = useRef<HTMLDivElement>(null);
  const [range, setRange] = useState({ top: 0, height: 0 });
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setRange({ top: el.scrollTop, height: el.clientHeight });
    measure();
    el.addEventListener('scroll', measure, { passive: true });
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    resize?.observe(el);
    return () => {
      el.removeEventListener('scroll', measure);
      resize?.disconnect();
    };
  }, []);
  const first = Math.max(0, Math.floor(range.top / LINE_PX) - OVERSCAN);
  const count = range.height > 0 ? Math.ceil(range.height / LINE_PX) + 2 * OVERSCAN : FIRST_WINDOW;
  const last = Math.min(lines.length, first + count);
  const shown = lines.slice(first, last);
  return (
    <div className="qv-readonly" ref={box} data-lines={lines.length}>
      <div className="qv-readonly-sheet" style={{ height: lines.length * LINE_PX + 32 }}>
        <div className="qv-readonly-window" style={{ top: 16 + first * LINE_PX }}>
          <pre className="qv-readonly-numbers" aria-hidden>{shown.map((_, i) => first + i + 1).join('\n')}</pre>
          <pre className="qv-readonly-text" data-testid="read-only-text">{shown.join('\n')}</pre>
        </div>
      </div>
    </div>
  );
}

export function ReadOnlyTextViewer({ path, read, action, sizeBytes }: ViewerProps & { sizeBytes: number }) {
  const loaded = useFileText(read, path);
  const { failure, run } = useFileAction({ ...action, revealPath: null });
  const shown = useMemo(() => (loaded.status === 'ready' ? shownText(loaded.value) : null), [loaded]);
  if (loaded.status === 'loading') return <p className="qv-viewer-centre">Loading…</p>;
  if (loaded.status === 'failed' || !shown) return <p className="qv-viewer-centre">{NOT_SYNCED_YET}</p>;
  return (
    <div className="qv-viewer" data-screen="ReadOnlyTextViewer">
      <LineWindow lines={shown.lines} />
      {shown.more > 0 && <p className="qv-readonly-more">{moreLinesNote(shown.more)}</p>}
      <footer className="qv-viewer-footer">
        <span>{`${lastSegment(path)} · ${formatBytes(sizeBytes)} · read-only`}</span>
        {failure && <span className="qv-viewer-error" role="alert">{failure}</span>}
        <button type="button" className="qv-viewer-action" onClick={() => void run()}>Download</button>
      </footer>
    </div>
  );
}
