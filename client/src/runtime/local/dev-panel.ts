// The small corner box of local mode: how many files there are, and the
// folder mirror and reset buttons.

export const RESET_QUESTION = 'Reset local workspace? This deletes all local dev files.';

export interface DevPanelSource {
  fileCount(): number;
  mirrored(): boolean;
  mirror(): void;
  reset(): void;
}

export interface DevPanel {
  refresh(): void;
  remove(): void;
}

const BOX_STYLE = [
  'position:fixed', 'right:10px', 'bottom:10px', 'z-index:2147483647', 'font:11px monospace',
  'color:#e8e8e8', 'background:#111', 'border:1px solid #444', 'border-radius:8px', 'max-width:240px',
  'padding:8px 10px', 'opacity:0.92',
].join(';');
const BUTTON_STYLE = 'font:inherit;margin:6px 6px 0 0;padding:2px 6px;color:inherit;background:#2a2a2a;border:1px solid #555;border-radius:4px;cursor:pointer';

export function filesLine(count: number, mirrored: boolean): string {
  return `${count} ${count === 1 ? 'file' : 'files'}${mirrored ? ' · mirrored ✓' : ''}`;
}

export function mountDevPanel(document: Document, source: DevPanelSource): DevPanel {
  const box = document.createElement('div');
  box.setAttribute('data-qv-dev-panel', '');
  box.style.cssText = BOX_STYLE;
  const title = document.createElement('div');
  title.textContent = 'Quorvane · local dev';
  title.style.fontWeight = 'bold';
  const line = document.createElement('div');
  const button = (label: string, onClick: () => void) => {
    const element = document.createElement('button');
    element.type = 'button';
    element.textContent = label;
    element.style.cssText = BUTTON_STYLE;
    element.addEventListener('click', onClick);
    return element;
  };
  const mirror = button('Mirror folder…', () => source.mirror());
  const reset = button('Reset', () => {
    if (document.defaultView?.confirm(RESET_QUESTION)) source.reset();
  });
  box.append(title, line, mirror, reset);
  const refresh = () => {
    line.textContent = filesLine(source.fileCount(), source.mirrored());
  };
  refresh();
  (document.body ?? document.documentElement).appendChild(box);
  return { refresh, remove: () => box.remove() };
}
