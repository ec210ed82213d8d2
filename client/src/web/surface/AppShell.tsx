// The frame of every signed-in screen: toolbar, resizable sidebar, content,
// optional right panel, the narrow-window drawers and the file-drop overlay.
import { useCallback, useEffect, useRef, useState, type DragEvent, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { useLocation } from 'react-router';
import { PanelLeft, PanelRight } from 'lucide-react';
import { dragWidth, matches, NARROW_QUERY, RIGHT_PANEL, SIDEBAR } from './layout.ts';
import './surface.css';

export interface AppShellInputs {
  headerLeft?: ReactNode;
  headerCenter?: ReactNode;
  headerRight?: ReactNode;
  sidebar?: ReactNode;
  children?: ReactNode;
  rightPanel?: ReactNode;
  leftWidth?: number;
  rightWidth?: number;
  leftCollapsed?: boolean;
  rightCollapsed?: boolean;
  contentKey?: string;
  contentAnimates?: boolean;
  onToggleLeft?: () => void;
  onToggleRight?: () => void;
  onLeftResize?: (width: number) => void;
  onRightResize?: (width: number) => void;
  onDragEnter?: (e: DragEvent) => void;
  onDragOver?: (e: DragEvent) => void;
  onDragLeave?: (e: DragEvent) => void;
  onDrop?: (e: DragEvent) => void;
  isDragging?: boolean;
}

function useNarrow(): boolean {
  const [narrow, setNarrow] = useState(() => matches(NARROW_QUERY));
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const list = window.matchMedia(NARROW_QUERY);
    const onChange = () => setNarrow(list.matches);
    list.addEventListener?.('change', onChange);
    return () => list.removeEventListener?.('change', onChange);
  }, []);
  return narrow;
}

function ResizeHandle({ side, width, onResize }: { side: 'left' | 'right'; width: number; onResize?: (w: number) => void }) {
  const [active, setActive] = useState(false);
  const onPointerDown = (e: ReactPointerEvent) => {
    if (!onResize) return;
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = width;
    const limits = side === 'left' ? SIDEBAR : RIGHT_PANEL;
    const body = document.body.style;
    const saved = { userSelect: body.userSelect, cursor: body.cursor };
    body.userSelect = 'none';
    body.cursor = 'col-resize';
    setActive(true);
    const move = (ev: PointerEvent) => onResize(dragWidth(limits, side, startWidth, startX, ev.clientX));
    const up = () => {
      body.userSelect = saved.userSelect;
      body.cursor = saved.cursor;
      setActive(false);
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  return (
    <div
      className="qv-resize"
      role="separator"
      aria-orientation="vertical"
      aria-label={side === 'left' ? 'Resize sidebar' : 'Resize panel'}
      data-active={active}
      onPointerDown={onPointerDown}
    />
  );
}

/** A drawer that slides in on the frame after it mounts and out before it unmounts. */
function Drawer({ open, side, onClose, children }: { open: boolean; side: 'left' | 'right'; onClose: () => void; children: ReactNode }) {
  const [mounted, setMounted] = useState(open);
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (open) {
      setMounted(true);
      const frame = requestAnimationFrame(() => setShown(true));
      return () => cancelAnimationFrame(frame);
    }
    setShown(false);
    const timer = setTimeout(() => setMounted(false), 200);
    return () => clearTimeout(timer);
  }, [open]);
  if (!mounted) return null;
  const offset = side === 'left' ? '-100%' : '100%';
  return (
    <>
      <div className="qv-drawer-backdrop" style={{ opacity: shown ? 1 : 0 }} onClick={onClose} />
      <aside className="qv-drawer" style={{ [side]: 0, transform: shown ? 'none' : `translateX(${offset})`, opacity: shown ? 1 : 0 }}>
        {children}
      </aside>
    </>
  );
}

export function AppShell(props: AppShellInputs) {
  const {
    headerLeft, headerCenter, headerRight, sidebar, children, rightPanel, leftWidth = SIDEBAR.initial, rightWidth = RIGHT_PANEL.initial,
    leftCollapsed = false, rightCollapsed = true, onToggleLeft, onToggleRight, onLeftResize, onRightResize,
    onDragEnter, onDragOver, onDragLeave, onDrop, isDragging,
  } = props;
  const narrow = useNarrow();
  const { pathname } = useLocation();
  const [leftDrawer, setLeftDrawer] = useState(false);
  const [rightDrawer, setRightDrawer] = useState(false);
  const lastPath = useRef(pathname);
  useEffect(() => {
    if (lastPath.current === pathname && narrow) return;
    lastPath.current = pathname;
    setLeftDrawer(false);
    setRightDrawer(false);
  }, [pathname, narrow]);
  const toggleLeft = useCallback(() => (narrow ? setLeftDrawer((v) => !v) : onToggleLeft?.()), [narrow, onToggleLeft]);
  const toggleRight = useCallback(() => (narrow ? setRightDrawer((v) => !v) : onToggleRight?.()), [narrow, onToggleRight]);
  const leftShown = narrow ? leftDrawer : !leftCollapsed;
  const rightShown = narrow ? rightDrawer : !rightCollapsed;

  return (
    <div className="qv-shell" data-screen="AppShell" onDragEnter={onDragEnter} onDragOver={onDragOver} onDragLeave={onDragLeave} onDrop={onDrop}>
      <header className="qv-toolbar" data-drag-region>
        <div className="qv-toolbar-side">
          {sidebar && (
            <button type="button" className="qv-tool-button" title={leftShown ? 'Hide sidebar (⌘B)' : 'Show sidebar (⌘B)'} aria-label={leftShown ? 'Hide sidebar' : 'Show sidebar'} onClick={toggleLeft}>
              <PanelLeft size={16} />
            </button>
          )}
          {headerLeft}
        </div>
        <div className="qv-toolbar-middle" data-drag-region>{headerCenter}</div>
        <div className="qv-toolbar-side" data-drag-region>
          {rightPanel && (
            <button type="button" className="qv-tool-button" title={rightShown ? 'Hide panel' : 'Show panel'} aria-label={rightShown ? 'Hide panel' : 'Show panel'} onClick={toggleRight}>
              <PanelRight size={16} />
            </button>
          )}
          {headerRight}
        </div>
      </header>
      <div className="qv-shell-body">
        {sidebar && !narrow && !leftCollapsed && (
          <>
            <nav className="qv-sidebar-pane" aria-label="Workspace" style={{ width: leftWidth }}>{sidebar}</nav>
            <ResizeHandle side="left" width={leftWidth} onResize={onLeftResize} />
          </>
        )}
        <main className="qv-content">{children}</main>
        {rightPanel && !narrow && !rightCollapsed && (
          <>
            <ResizeHandle side="right" width={rightWidth} onResize={onRightResize} />
            <aside className="qv-sidebar-pane" style={{ width: rightWidth, borderRight: 'none', borderLeft: '1px solid var(--qv-divider)' }}>{rightPanel}</aside>
          </>
        )}
        {isDragging && <div className="qv-drop-overlay" data-testid="drop-overlay">Drop files or a folder</div>}
      </div>
      {narrow && sidebar && <Drawer open={leftDrawer} side="left" onClose={() => setLeftDrawer(false)}>{sidebar}</Drawer>}
      {narrow && rightPanel && <Drawer open={rightDrawer} side="right" onClose={() => setRightDrawer(false)}>{rightPanel}</Drawer>}
    </div>
  );
}
