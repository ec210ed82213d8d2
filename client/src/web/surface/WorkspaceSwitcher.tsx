// The popup list of the user's workspaces, opened from the sidebar header.
import { useEffect, useRef } from 'react';
import { Plus } from 'lucide-react';
import { Avatar, SyncDot } from './Avatar.tsx';
import { detailLine, type WorkspaceRow } from './workspaceRows.ts';

export interface WorkspaceSwitcherProps {
  workspaces: WorkspaceRow[];
  currentId: string | null;
  folderFor: (row: WorkspaceRow) => string | null;
  onPick: (id: string) => void;
  onNewWorkspace: () => void;
  onClose: () => void;
  inline?: boolean;
  showKeys?: boolean;
}

export function WorkspaceSwitcher({ workspaces, currentId, folderFor, onPick, onNewWorkspace, onClose, inline = false, showKeys = true }: WorkspaceSwitcherProps) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (inline) return;
    const onPointer = (e: PointerEvent) => {
      const target = e.target as Node;
      if (ref.current?.contains(target)) return;
      if ((target as Element).closest?.('[data-switcher-toggle]')) return;
      onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener('pointerdown', onPointer, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [inline, onClose]);
  useEffect(() => {
    // Keyboard first: the current (else the first) workspace takes the focus.
    const items = ref.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]');
    const current = ref.current?.querySelector<HTMLButtonElement>('[data-current="true"]');
    (current ?? items?.[0])?.focus();
  }, []);
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const items = [...(ref.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const next = e.key === 'ArrowDown' ? Math.min(items.length - 1, at + 1) : Math.max(0, at - 1);
    items[next]?.focus();
  };
  return (
    <div ref={ref} role="menu" aria-label="Workspaces" className={inline ? undefined : 'qv-switcher'} data-testid="workspace-switcher" onKeyDown={onKeyDown}>
      <div className="qv-switcher-list">
        {workspaces.map((row, i) => {
          const current = row.id === currentId;
          const detail = detailLine(row, folderFor(row));
          return (
            <button key={row.id} type="button" role="menuitem" className="qv-switcher-item" data-current={current} data-ws={row.id} onClick={() => onPick(row.id)}>
              <span style={{ position: 'relative', display: 'inline-flex' }}>
                <Avatar name={row.name} imageUrl={row.imageUrl} size={32} ringed={current} />
                {row.syncStatus && (
                  <span style={{ position: 'absolute', right: -3, bottom: -3, padding: 2, borderRadius: '50%', background: 'var(--qv-bg-elev)', display: 'inline-flex' }}>
                    <SyncDot status={row.syncStatus} size={8} />
                  </span>
                )}
              </span>
              <span style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 1 }}>
                <span style={{ fontWeight: current ? 600 : 500, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{row.name}</span>
                {detail && <span className="qv-switcher-detail">{detail}</span>}
              </span>
              {showKeys && i < 9 && <span className="qv-side-hint">⌘{i + 1}</span>}
            </button>
          );
        })}
      </div>
      <div style={{ height: 1, background: 'var(--qv-divider)', margin: '4px 0' }} />
      <button type="button" role="menuitem" className="qv-switcher-item" onClick={onNewWorkspace}>
        <span style={{ width: 32, height: 32, borderRadius: 10, border: '1px dashed var(--qv-border-strong)', display: 'inline-flex', alignItems: 'center', justifyContent: 'center', color: 'var(--qv-fg-3)' }}>
          <Plus size={16} />
        </span>
        New workspace
      </button>
    </div>
  );
}
