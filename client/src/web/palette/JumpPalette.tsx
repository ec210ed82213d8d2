// The jump palette: a modal search over the workspace's files and apps that
// opens what is picked, or creates the file that was typed.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { useNavigate } from 'react-router';
import { AppWindow, FilePlus, Layers, Search } from 'lucide-react';
import type { ListedEntry } from '../../shared/files/workspace-meta.ts';
import { opensInEditor, typeAhead } from '../editor/typeAhead.ts';
import { fileIconFor } from '../files/FileTreeRow.tsx';
import { appRoute, fileRoute } from '../files/fileRoute.ts';
import { paletteItems, paletteResults, type PaletteApp, type PaletteWorkspace, type ResultRow } from './jumpSearch.ts';
import { appRecentId, fileRecentId, recordRecent } from './recents.ts';
import './palette.css';

export interface JumpPaletteProps {
  wsId: string;
  files: readonly ListedEntry[];
  apps: readonly PaletteApp[];
  routePrefix: string;
  workspaces: PaletteWorkspace[];
  onClose: () => void;
  onCreateFile?: (path: string) => void;
  fullScreen?: boolean;
  autoFocus?: boolean;
  focusSignal?: number;
}

function RowIcon({ row }: { row: ResultRow }) {
  if (row.type === 'create') return <FilePlus size={16} style={{ color: 'var(--qv-accent)' }} />;
  if (row.type === 'app') return <AppWindow size={16} />;
  if (row.type === 'workspace') return <Layers size={16} />;
  const Icon = fileIconFor(row.label);
  return <Icon size={16} />;
}

function rowKey(row: ResultRow): string {
  if (row.type === 'workspace') return `workspace:${row.workspace.id}`;
  if (row.type === 'create') return `create:${row.path}`;
  return `${row.type}:${row.item.ref}`;
}

export function JumpPalette({ wsId, files, apps, routePrefix, workspaces, onClose, onCreateFile, fullScreen = false, autoFocus = true, focusSignal = 0 }: JumpPaletteProps) {
  const navigate = useNavigate();
  const [input, setInput] = useState('');
  const [selected, setSelected] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const current = workspaces.find((w) => w.id === wsId) ?? { id: wsId, name: 'Workspace' };
  const items = useMemo(() => paletteItems(current, files, apps), [current.id, current.name, files, apps]); // eslint-disable-line react-hooks/exhaustive-deps
  const rows = useMemo(() => paletteResults(input, items, workspaces, wsId, !!onCreateFile), [input, items, workspaces, wsId, onCreateFile]);

  useEffect(() => {
    if (autoFocus) inputRef.current?.focus();
  }, [autoFocus]);
  useEffect(() => {
    if (focusSignal) inputRef.current?.focus();
  }, [focusSignal]);
  useEffect(() => {
    listRef.current?.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  const activate = (row: ResultRow, fromKeyboard = false) => {
    onClose();
    if (row.type === 'create') onCreateFile?.(row.path);
    else if (row.type === 'workspace') navigate(`/w/${encodeURIComponent(row.workspace.id)}`);
    else if (row.type === 'file') {
      const path = row.item.ref;
      if (fromKeyboard && opensInEditor(path, files.find((f) => f.path === path)?.kind)) typeAhead.holdFor(path);
      recordRecent(row.item.wsId, fileRecentId(row.item.ref));
      navigate(fileRoute(routePrefix, row.item.ref));
    } else {
      recordRecent(row.item.wsId, appRecentId(row.item.ref));
      navigate(appRoute(routePrefix, row.item.ref));
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    } else if (e.key === 'ArrowDown') {
      e.preventDefault();
      setSelected((s) => Math.min(rows.length - 1, s + 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setSelected((s) => Math.max(0, s - 1));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const row = rows[selected];
      if (row) activate(row, true);
    }
  };

  return createPortal(
    <div className="qv-palette-backdrop" data-full={fullScreen} onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="qv-palette" role="dialog" aria-modal="true" aria-label="Jump to">
        <div className="qv-palette-input">
          <Search size={16} />
          <input
            ref={inputRef}
            aria-label="Jump to"
            placeholder="Search this workspace, or type to create..."
            value={input}
            spellCheck={false}
            autoComplete="off"
            role="combobox"
            aria-expanded="true"
            aria-controls="qv-palette-results"
            onChange={(e) => {
              setInput(e.target.value);
              setSelected(0);
            }}
            onKeyDown={onKeyDown}
          />
        </div>
        {(rows.length > 0 || input.trim() !== '') && (
          <div ref={listRef} id="qv-palette-results" role="listbox" className="qv-palette-list">
            {rows.length === 0 && <div className="qv-palette-empty">No results for “{input}”</div>}
            {rows.map((row, i) => (
              <div
                key={rowKey(row)}
                role="option"
                aria-selected={i === selected}
                className="qv-palette-row"
                onMouseMove={() => i !== selected && setSelected(i)}
                onClick={() => activate(row)}
              >
                <RowIcon row={row} />
                <span className="qv-palette-text">
                  <span className="qv-palette-label">{row.label}</span>
                  {row.type === 'file' && row.detail !== row.label && <span className="qv-palette-detail">{row.detail}</span>}
                </span>
                {row.type === 'workspace' && <span className="qv-palette-kind">Workspace</span>}
              </div>
            ))}
          </div>
        )}
      </div>
    </div>,
    document.body,
  );
}
