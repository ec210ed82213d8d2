// One row of a file tree, and its subtree while the folder is open.
import { memo, useEffect, useState, type CSSProperties, type KeyboardEvent, type MouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { useNavigate } from 'react-router';
import {
  ChevronDown, ChevronRight, File, FileCode, FileImage, FileJson, FileMusic, FileSpreadsheet, FileText, FileVideo, Folder, FolderOpen,
} from 'lucide-react';
import { isBlobEntry } from '../../shared/files/blob-paths.ts';
import { opensInEditor, typeAhead } from '../editor/typeAhead.ts';
import { revealLabel } from '../shell/platformServices.ts';
import { usePlatform } from '../shell/PlatformContext.tsx';
import type { TreeNode } from './buildFileTree.ts';
import { fileRoute } from './fileRoute.ts';
import type { FilePeer } from './peers.ts';
import './files.css';

const ICONS: [string[], typeof File][] = [
  [['json'], FileJson],
  [['ts', 'tsx', 'js', 'jsx', 'html', 'css', 'gen'], FileCode],
  [['csv', 'tsv'], FileSpreadsheet],
  [['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'ico'], FileImage],
  [['mp4', 'mov', 'avi', 'mkv', 'webm'], FileVideo],
  [['mp3', 'wav', 'ogg', 'flac'], FileMusic],
  [['md', 'txt'], FileText],
];

export function fileIconFor(name: string): typeof File {
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  return ICONS.find(([exts]) => exts.includes(ext))?.[1] ?? File;
}

export const defaultIndent = (depth: number): number => (depth === 0 ? 26 : depth === 1 ? 42 : 58);

export interface FileTreeRowProps {
  node: TreeNode;
  depth: number;
  selectedPath: string | null;
  routePrefix: string;
  openDirs: ReadonlySet<string>;
  toggleDir: (path: string) => void;
  onRename?: (path: string) => void;
  onDelete?: (path: string) => void;
  onDownload?: (path: string) => void;
  /** Moves a file into one of `moveTargets`, the apps it may go to. */
  onMoveIntoApp?: (path: string, app: string) => void;
  moveTargets?: readonly { name: string; label: string }[];
  peerFiles?: ReadonlyMap<string, FilePeer[]>;
  readOnly?: boolean;
  hideChevron?: boolean;
  indent?: (depth: number) => number;
  railInset?: number;
}

function PeerBadges({ peers }: { peers: FilePeer[] }) {
  return (
    <span style={{ display: 'inline-flex', marginLeft: 'auto', flexDirection: 'row-reverse' }}>
      {peers.map((peer, i) => (
        <span
          key={peer.clientId}
          title={peer.name}
          style={{
            width: 16, height: 16, borderRadius: 8, marginRight: i === 0 ? 0 : -4, overflow: 'hidden', flex: 'none',
            display: 'inline-flex', alignItems: 'center', justifyContent: 'center', fontSize: 9, fontWeight: 600,
            background: peer.color ?? 'var(--qv-fg-4)', color: 'var(--qv-accent-fg)', boxShadow: '0 0 0 1.5px var(--qv-bg)',
          }}
        >
          {peer.image ? <img src={peer.image} alt="" width={16} height={16} /> : (peer.name[0] ?? '?').toUpperCase()}
        </span>
      ))}
    </span>
  );
}

/** One entry of a row's menu: it runs, or it opens its own list in the menu's place. */
export interface RowMenuItem {
  label: string;
  run?: () => void;
  danger?: boolean;
  submenu?: { heading: string; items: RowMenuItem[] };
}

function RowMenu({ x, y, items, onClose }: { x: number; y: number; items: RowMenuItem[]; onClose: () => void }) {
  const [shown, setShown] = useState<{ heading?: string; items: RowMenuItem[] }>({ items });
  useEffect(() => {
    const close = () => onClose();
    const onKey = (e: globalThis.KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('mousedown', close);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', close);
      window.removeEventListener('keydown', onKey);
    };
  }, [onClose]);
  // Up and down move between the entries, as in a native menu. Keys stay in
  // the menu: through the portal they would reach the tree and move its focus.
  const onKeyDown = (e: KeyboardEvent) => {
    e.stopPropagation();
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const buttons = [...e.currentTarget.querySelectorAll<HTMLButtonElement>('button')];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = e.key === 'ArrowDown' ? (at + 1) % buttons.length : (at - 1 + buttons.length) % buttons.length;
    buttons[next]?.focus();
  };
  const rows = shown.items.length + (shown.heading ? 1 : 0);
  const left = Math.min(x, window.innerWidth - 220);
  const top = Math.max(8, Math.min(y, window.innerHeight - rows * 30 - 16));
  return createPortal(
    <div role="menu" aria-label={shown.heading} className="qv-menu" style={{ left, top }} onMouseDown={(e) => e.stopPropagation()} onKeyDown={onKeyDown}>
      {shown.heading && <div className="qv-menu-heading" role="presentation">{shown.heading}</div>}
      {shown.items.map((item, i) => (
        <button
          key={`${shown.heading ?? ''}/${item.label}`}
          role="menuitem"
          className={item.danger ? 'qv-danger' : undefined}
          autoFocus={i === 0}
          onClick={() => {
            if (item.submenu) {
              setShown(item.submenu);
              return;
            }
            onClose();
            item.run?.();
          }}
        >
          {item.label}
        </button>
      ))}
    </div>,
    document.body,
  );
}

/** One row alone; `FileTreeRow` adds the open folder's subtree, the virtual tree places rows itself. */
export const FileTreeRowItem = memo(function FileTreeRowItem(props: FileTreeRowProps & { tabIndex?: number; onFocusRow?: () => void }) {
  const { node, depth, selectedPath, routePrefix, openDirs, toggleDir, onRename, onDelete, onDownload, onMoveIntoApp, moveTargets, peerFiles, readOnly, hideChevron, indent, railInset, tabIndex = 0, onFocusRow } = props;
  const navigate = useNavigate();
  const platform = usePlatform();
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const isFolder = !node.file;
  const open = isFolder && openDirs.has(node.path);
  const selected = !isFolder && node.path === selectedPath;
  const left = indent ? indent(depth) : defaultIndent(depth);
  const activate = () => (isFolder ? toggleDir(node.path) : navigate(fileRoute(routePrefix, node.path)));
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      if (node.file && opensInEditor(node.path, node.file.kind)) typeAhead.holdFor(node.path);
      activate();
    } else if (isFolder && ((e.key === 'ArrowRight' && !open) || (e.key === 'ArrowLeft' && open))) {
      e.preventDefault();
      toggleDir(node.path);
    } else if (!readOnly && e.key === 'F2') {
      e.preventDefault();
      onRename?.(node.path);
    } else if (!readOnly && e.key === 'Delete') {
      e.preventDefault();
      onDelete?.(node.path);
    } else if (!readOnly && !isFolder && (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10'))) {
      // The menu from the keyboard, under the row.
      e.preventDefault();
      const box = e.currentTarget.getBoundingClientRect();
      setMenu({ x: box.left + left, y: box.bottom });
    }
  };
  const onContextMenu = (e: MouseEvent) => {
    if (readOnly || isFolder) return;
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY });
  };
  const menuItems: RowMenuItem[] = [];
  if (node.file && onDownload && isBlobEntry(node.path, node.file.kind)) {
    menuItems.push({ label: platform === 'desktop' ? revealLabel() : 'Download', run: () => onDownload(node.path) });
  }
  if (onRename) menuItems.push({ label: 'Rename', run: () => onRename(node.path) });
  if (onMoveIntoApp && moveTargets && moveTargets.length > 0) {
    const items = moveTargets.map((app) => ({ label: app.label, run: () => onMoveIntoApp(node.path, app.name) }));
    menuItems.push({ label: 'Move into an app…', submenu: { heading: 'Move into an app', items } });
  }
  if (onDelete) menuItems.push({ label: 'Delete', run: () => onDelete(node.path), danger: true });
  const Icon = isFolder ? (open ? FolderOpen : Folder) : fileIconFor(node.name);
  const peers = node.file ? peerFiles?.get(node.path) : undefined;
  const rail: CSSProperties = { position: 'absolute', left: railInset ?? 0, top: 3, bottom: 3, width: 2, borderRadius: 1, background: 'var(--qv-accent)' };
  return (
    <>
      <div
        role="treeitem"
        tabIndex={tabIndex}
        onFocus={onFocusRow}
        className="qv-tree-row"
        aria-selected={selected}
        aria-expanded={isFolder ? open : undefined}
        aria-level={depth + 1}
        data-path={node.path}
        title={node.path}
        style={{ paddingLeft: left }}
        onClick={activate}
        onKeyDown={onKeyDown}
        onContextMenu={onContextMenu}
      >
        {selected && <span style={rail} />}
        {isFolder && !hideChevron && (
          <span style={{ position: 'absolute', left: left - 16, display: 'inline-flex' }}>
            {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
          </span>
        )}
        <Icon size={15} strokeWidth={1.75} />
        <span className="qv-tree-name">{node.name}</span>
        {peers && peers.length > 0 && <PeerBadges peers={peers} />}
      </div>
      {menu && menuItems.length > 0 && <RowMenu x={menu.x} y={menu.y} items={menuItems} onClose={() => setMenu(null)} />}
    </>
  );
});

/** A row and, while its folder is open, its subtree (for small trees such as an app's files). */
export const FileTreeRow = memo(function FileTreeRow(props: FileTreeRowProps) {
  const { node, openDirs, depth } = props;
  const open = !node.file && openDirs.has(node.path);
  return (
    <>
      <FileTreeRowItem {...props} />
      {open && node.children.map((child) => <FileTreeRow key={child.path} {...props} node={child} depth={depth + 1} />)}
    </>
  );
});
