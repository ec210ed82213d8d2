// The small corner box of local mode: how many files there are, and the
// folder mirror and reset buttons.

/** The workspace the panel shows and acts on. */
export interface DevPanelWorkspace {
  paths(): string[];
  onPathsChanged(listener: () => void): () => void;
  pickMirrorFolder(): Promise<void>;
  reset(): Promise<void>;
}

export interface DevPanel {
  refresh(): void;
  remove(): void;
}

const BOX_STYLE = 'position:fixed;right:10px;bottom:10px;z-index:2147483647;font:11px monospace;color:#e8e8e8;background:#111;border:1px solid #444;border-radius:8px;max-width:240px;padding:8px 10px;opacity:.92';
const BUTTON_STYLE = 'font:inherit;margin:6px 6px 0 0;color:inherit;background:#2a2a2a;border:1px solid #555;border-radius:4px';

export function mountDevPanel(window: Window, workspace: DevPanelWorkspace, mirror: { isOn(): boolean }): DevPanel {
  const element = (tag: 'div' | 'b' | 'button', style: string, text = '', onclick: (() => void) | null = null) => {
    const made = window.document.createElement(tag);
    made.style.cssText = style;
    made.textContent = text;
    made.onclick = onclick;
    return made;
  };
  const box = element('div', BOX_STYLE);
  box.setAttribute('data-qv-dev-panel', '');
  const line = element('div', '');
  box.append(
    element('b', '', 'Quorvane · local dev'),
    line,
    element('button', BUTTON_STYLE, 'Mirror folder…', () => void workspace.pickMirrorFolder()),
    element('button', BUTTON_STYLE, 'Reset', () => {
      if (window.confirm('Reset local workspace? This deletes all local dev files.')) void workspace.reset();
    }),
  );
  const refresh = () => {
    const count = workspace.paths().length;
    line.textContent = `${count} ${count === 1 ? 'file' : 'files'}${mirror.isOn() ? ' · mirrored ✓' : ''}`;
  };
  workspace.onPathsChanged(refresh);
  (window.document.body ?? window.document.documentElement).append(box);
  return { refresh, remove: () => box.remove() };
}
