// A file tree of any size: the open folders flattened into one list, of which
// only the rows in view (and a margin) are on the page. Arrow keys move
// through every row, drawn or not.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { TreeNode } from './buildFileTree.ts';
import { FileTreeRowItem, type FileTreeRowProps } from './FileTreeRow.tsx';

export interface FlatRow {
  node: TreeNode;
  depth: number;
}

export function flattenTree(nodes: readonly TreeNode[], openDirs: ReadonlySet<string>): FlatRow[] {
  const rows: FlatRow[] = [];
  const walk = (level: readonly TreeNode[], depth: number) => {
    for (const node of level) {
      rows.push({ node, depth });
      if (!node.file && openDirs.has(node.path)) walk(node.children, depth + 1);
    }
  };
  walk(nodes, 0);
  return rows;
}

const OVERSCAN = 20;

function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let at = el?.parentElement ?? null; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return at;
  }
  return null;
}

function rowHeightOf(el: HTMLElement): number {
  const value = parseFloat(getComputedStyle(el).getPropertyValue('--qv-row-h'));
  return Number.isFinite(value) && value > 0 ? value : 26;
}

export type VirtualFileTreeProps = Omit<FileTreeRowProps, 'node' | 'depth'> & {
  nodes: readonly TreeNode[];
  label: string;
  /** For nodes changed in place (a tree model): moves whenever they change. */
  version?: number;
};

export function VirtualFileTree({ nodes, label, version, ...rowProps }: VirtualFileTreeProps) {
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the version stands for changes inside `nodes`
  const rows = useMemo(() => flattenTree(nodes, rowProps.openDirs), [nodes, version, rowProps.openDirs]);
  const ref = useRef<HTMLDivElement>(null);
  const [rowHeight, setRowHeight] = useState(26);
  const [view, setView] = useState({ top: 0, height: 800 });
  const [focusIndex, setFocusIndex] = useState(0);
  const pendingFocus = useRef<number | null>(null);

  const measure = useCallback(() => {
    const el = ref.current;
    if (!el) return;
    const parent = scrollParent(el);
    const box = el.getBoundingClientRect();
    const viewport = parent ? parent.getBoundingClientRect() : { top: 0, height: window.innerHeight };
    const top = Math.max(0, viewport.top - box.top);
    const height = viewport.height;
    setView((v) => (v.top === top && v.height === height ? v : { top, height }));
  }, []);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setRowHeight(rowHeightOf(el));
    measure();
    const parent = scrollParent(el) ?? window;
    parent.addEventListener('scroll', measure, { passive: true });
    window.addEventListener('resize', measure);
    return () => {
      parent.removeEventListener('scroll', measure);
      window.removeEventListener('resize', measure);
    };
  }, [measure]);

  const first = Math.max(0, Math.floor(view.top / rowHeight) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((view.top + view.height) / rowHeight) + OVERSCAN);
  const focusAt = Math.min(focusIndex, Math.max(0, rows.length - 1));

  useEffect(() => {
    const index = pendingFocus.current;
    if (index === null) return;
    const row = ref.current?.querySelector<HTMLElement>(`[data-row="${index}"] [role="treeitem"]`);
    if (row) {
      pendingFocus.current = null;
      row.focus({ preventScroll: true });
    }
  });

  const moveTo = (index: number) => {
    const el = ref.current;
    if (!el) return;
    const target = Math.max(0, Math.min(rows.length - 1, index));
    setFocusIndex(target);
    pendingFocus.current = target;
    // Bring the row into view; the scroll handler then draws it.
    const parent = scrollParent(el);
    if (parent) {
      const rowTop = el.getBoundingClientRect().top - parent.getBoundingClientRect().top + parent.scrollTop + target * rowHeight;
      if (rowTop < parent.scrollTop) parent.scrollTop = rowTop;
      else if (rowTop + rowHeight > parent.scrollTop + parent.clientHeight) parent.scrollTop = rowTop + rowHeight - parent.clientHeight;
      measure();
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const step = { ArrowDown: 1, ArrowUp: -1, PageDown: 10, PageUp: -10 }[e.key];
    if (step !== undefined) {
      e.preventDefault();
      moveTo(focusAt + step);
    } else if (e.key === 'Home' || e.key === 'End') {
      e.preventDefault();
      moveTo(e.key === 'Home' ? 0 : rows.length - 1);
    }
  };

  return (
    <div ref={ref} role="tree" aria-label={label} onKeyDown={onKeyDown} style={{ position: 'relative', height: rows.length * rowHeight }}>
      {rows.slice(first, last).map(({ node, depth }, i) => {
        const index = first + i;
        return (
          <div key={node.path} data-row={index} style={{ position: 'absolute', top: index * rowHeight, left: 0, right: 0 }}>
            <FileTreeRowItem {...rowProps} node={node} depth={depth} tabIndex={index === focusAt ? 0 : -1} onFocusRow={() => setFocusIndex(index)} />
          </div>
        );
      })}
    </div>
  );
}
