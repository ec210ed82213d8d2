// The row above an open file: its name (click to rename), save status and
// size, who else has it open, the Edit / Preview / History choice and the
// file's actions.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { MoreHorizontal } from 'lucide-react';
import { userColor } from '../sync/engine/presence.ts';
import type { FilePeer } from '../files/peers.ts';
import { lastSegment } from '../files/pathCheck.ts';
import { formatBytes } from '../shell/format.ts';
import { SAVE_STATUS_LABEL, type SaveStatus } from './saveStatus.ts';

export type FileMode = 'edit' | 'preview' | 'history';

export interface HeaderOps {
  /** Answers the refusal to show, or null when done (failures are reported by the operation itself). */
  renameTo(from: string, to: string): Promise<string | null>;
  deleteFile(path: string): unknown;
  flashError(text: string): void;
}

export interface FileHeaderProps {
  path: string;
  ops: HeaderOps;
  status: SaveStatus | null;
  sizeBytes: number | null;
  peers: readonly FilePeer[];
  /** Null for a file without the Edit / Preview / History choice. */
  modes: FileMode[] | null;
  mode: FileMode;
  onMode: (mode: FileMode) => void;
  canDelete: boolean;
  copyText?: (text: string) => Promise<void>;
}

const MODE_LABEL: Record<FileMode, string> = { edit: 'Edit', preview: 'Preview', history: 'History' };

/** "Bea Stone" → "BS", "bea" → "B": a name's first two words' letters. */
function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  return words.slice(0, 2).map((w) => [...w][0]).join('').toUpperCase();
}

function Peers({ peers }: { peers: readonly FilePeer[] }) {
  if (peers.length === 0) return null;
  const shown = peers.slice(0, 3);
  return (
    <div className="qv-fh-peers" aria-label="Also here">
      {shown.map((peer) => (
        <span key={peer.clientId} className="qv-fh-peer" title={peer.name} style={{ background: peer.color ?? userColor(String(peer.clientId)) }}>
          {initials(peer.name)}
        </span>
      ))}
      {peers.length > 3 && <span className="qv-fh-more">+{peers.length - 3}</span>}
    </div>
  );
}

function NameField({ path, ops }: { path: string; ops: HeaderOps }) {
  const name = lastSegment(path);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(name);
  const done = useRef(false);
  useEffect(() => {
    setEditing(false);
    setDraft(name);
  }, [name]);

  const commit = async () => {
    if (done.current) return;
    done.current = true;
    setEditing(false);
    const typed = draft.trim();
    if (!typed || typed === name) return;
    const folder = path.slice(0, path.length - name.length);
    const refusal = await ops.renameTo(path, folder + typed);
    if (refusal) ops.flashError(refusal);
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') void commit();
    if (e.key === 'Escape') {
      done.current = true;
      setEditing(false);
      setDraft(name);
    }
  };
  if (editing) {
    return (
      <input className="qv-fh-input" aria-label="File name" autoFocus value={draft} onChange={(e) => setDraft(e.target.value)} onKeyDown={onKey} onBlur={() => void commit()} />
    );
  }
  return (
    <button
      type="button"
      className="qv-fh-name"
      title="Rename file"
      onClick={() => {
        done.current = false;
        setDraft(name);
        setEditing(true);
      }}
    >
      {name}
    </button>
  );
}

function ActionsMenu({ path, ops, canDelete, onRename, copyText }: { path: string; ops: HeaderOps; canDelete: boolean; onRename: () => void; copyText: (text: string) => Promise<void> }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    const escape = (e: globalThis.KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    document.addEventListener('mousedown', away);
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('mousedown', away);
      document.removeEventListener('keydown', escape);
    };
  }, [open]);
  const item = (label: string, run: () => void, danger = false) => (
    <button type="button" role="menuitem" className={danger ? 'qv-fh-item qv-fh-danger' : 'qv-fh-item'} onClick={() => { setOpen(false); run(); }}>
      {label}
    </button>
  );
  return (
    <div className="qv-fh-menu" ref={box}>
      <button type="button" className="qv-fh-icon" aria-label="File actions" title="File actions" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <MoreHorizontal size={16} />
      </button>
      {open && (
        <div className="qv-fh-popup" role="menu">
          {item('Rename', onRename)}
          {item('Copy path', () => void copyText(path).catch(() => {}))}
          {canDelete && <div className="qv-fh-divider" role="separator" />}
          {canDelete && item('Delete file', () => void ops.deleteFile(path), true)}
        </div>
      )}
    </div>
  );
}

const clipboard = (text: string) => navigator.clipboard.writeText(text);

export function FileHeader(props: FileHeaderProps) {
  const { path, ops, status, sizeBytes, peers, modes, mode, onMode, canDelete } = props;
  const [renameKey, setRenameKey] = useState(0);
  const meta = [status ? SAVE_STATUS_LABEL[status] : null, sizeBytes === null ? null : formatBytes(sizeBytes)].filter((x) => x !== null);
  return (
    <header className="qv-fh" data-testid="file-header">
      <div className="qv-fh-title">
        <NameFieldWithStart key={`${path}:${renameKey}`} path={path} ops={ops} startEditing={renameKey > 0} />
        <div className="qv-fh-meta">
          {status && <span className="qv-fh-status" data-status={status}>{SAVE_STATUS_LABEL[status]}</span>}
          {status && sizeBytes !== null && ' · '}
          {sizeBytes !== null && <span>{formatBytes(sizeBytes)}</span>}
          {meta.length === 0 && '\u00a0'}
        </div>
      </div>
      <Peers peers={peers} />
      {modes && (
        <div className="qv-fh-modes" role="group" aria-label="View">
          {modes.map((m) => (
            <button key={m} type="button" className="qv-fh-mode" aria-pressed={m === mode} onClick={() => onMode(m)}>
              {MODE_LABEL[m]}
            </button>
          ))}
        </div>
      )}
      <ActionsMenu path={path} ops={ops} canDelete={canDelete} onRename={() => setRenameKey((k) => k + 1)} copyText={props.copyText ?? clipboard} />
    </header>
  );
}

/** The name field, opened for editing when the actions menu asked for a rename. */
function NameFieldWithStart({ path, ops, startEditing }: { path: string; ops: HeaderOps; startEditing: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (startEditing) (ref.current?.querySelector('.qv-fh-name') as HTMLButtonElement | null)?.click();
  }, [startEditing]);
  return (
    <div ref={ref} className="qv-fh-namebox">
      <NameField path={path} ops={ops} />
    </div>
  );
}
