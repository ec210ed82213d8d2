// The icon and colour chooser of the listing editor.
import { useEffect, useRef, useState } from 'react';
import { APP_COLOR_NAMES, APP_COLORS } from '../../../shared/apps/app-colors.ts';
import type { IconSpec } from '../../../shared/apps/app-record.ts';
import { AppTile } from './AppTile.tsx';
import { LINE_ICON_CATEGORIES, LINE_ICON_NAMES, lineIconLabel, searchLineIcons } from './lineIcons.ts';
import { sanitizeSvgIcon } from './svgIcon.ts';

export interface IconPickerProps {
  icon?: IconSpec | null;
  seed?: string | null;
  name: string;
  color?: string | null;
  onChange(icon: IconSpec | null): void;
  onColorChange(color: string | null): void;
}

export const SVG_REFUSED = 'That SVG can\'t be used (scripts, external refs, or handlers aren\'t allowed).';

function CustomSvgEditor({ name, seed, color, onBack, onUse }: { name: string; seed?: string | null; color?: string | null; onBack(): void; onUse(svg: string): void }) {
  const [text, setText] = useState('');
  const clean = text.trim() ? sanitizeSvgIcon(text) : null;
  return (
    <div style={{ display: 'grid', gap: 8 }}>
      <div style={{ display: 'flex', gap: 10, alignItems: 'flex-start' }}>
        <textarea className="qv-apps-field" rows={6} placeholder="Paste an <svg>…</svg>" value={text} onChange={(e) => setText(e.target.value)} style={{ fontFamily: 'var(--qv-mono)' }} />
        <AppTile icon={clean ? { kind: 'svg', value: clean } : null} name={name} seed={seed} color={color} size={40} />
      </div>
      {text.trim() && !clean && <p className="qv-apps-error" role="alert">{SVG_REFUSED}</p>}
      <p className="qv-apps-muted" style={{ margin: 0 }}>Tinted to the app color. One color; simple line or solid shapes work best.</p>
      <div style={{ display: 'flex', gap: 8 }}>
        <button type="button" className="qv-apps-button" onClick={onBack}>← Icons</button>
        <button type="button" className="qv-apps-button primary" disabled={!clean} onClick={() => clean && onUse(clean)}>Use SVG</button>
      </div>
    </div>
  );
}

export function IconPicker({ icon, seed, name, color, onChange, onColorChange }: IconPickerProps) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState<string | null>(null);
  const [pasting, setPasting] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const matches = searchLineIcons(query, category);
  return (
    <div ref={root} style={{ position: 'relative', display: 'inline-block' }}>
      <button type="button" title="Change icon" onClick={() => setOpen((v) => !v)} style={{ border: 0, background: 'none', padding: 0, cursor: 'pointer' }}>
        <AppTile icon={icon} name={name} seed={seed} color={color} size={40} />
      </button>
      {icon?.kind === 'svg' && <span className="qv-apps-muted" style={{ marginLeft: 8 }}>custom SVG in use</span>}
      {open && (
        <div role="dialog" className="qv-apps-card" style={{ position: 'absolute', zIndex: 20, top: 46, left: 0, width: 360, boxShadow: 'var(--qv-shadow-2)' }}>
          {pasting ? (
            <CustomSvgEditor name={name} seed={seed} color={color} onBack={() => setPasting(false)} onUse={(svg) => {
              onChange({ kind: 'svg', value: svg });
              setPasting(false);
            }} />
          ) : (
            <div style={{ display: 'grid', gap: 8 }}>
              <div style={{ display: 'flex', flexWrap: 'wrap', gap: 4, alignItems: 'center' }}>
                <button type="button" className="qv-apps-button" aria-pressed={!color} onClick={() => onColorChange(null)}>Auto (from name)</button>
                {APP_COLOR_NAMES.map((c) => (
                  <button key={c} type="button" title={c} aria-label={c} aria-pressed={color === c} onClick={() => onColorChange(c)}
                    style={{ width: 18, height: 18, borderRadius: 9, border: color === c ? '2px solid var(--qv-fg)' : '0', cursor: 'pointer', background: `hsl(${APP_COLORS[c]} var(--app-tint-s) var(--app-tint-glyph-l))` }} />
                ))}
              </div>
              <input type="search" className="qv-apps-field" placeholder={`Search ${LINE_ICON_NAMES.length} icons`} value={query} onChange={(e) => setQuery(e.target.value)} />
              <div style={{ display: 'flex', flexWrap: 'wrap', gap: 4 }}>
                <button type="button" className="qv-apps-badge" aria-pressed={category === null} onClick={() => setCategory(null)}>All</button>
                {LINE_ICON_CATEGORIES.map((c) => (
                  <button key={c.id} type="button" className="qv-apps-badge" aria-pressed={category === c.id} onClick={() => setCategory(c.id)}>{c.id}</button>
                ))}
              </div>
              <div style={{ display: 'flex', flexWrap: 'wrap', gap: 4, maxHeight: 180, overflow: 'auto' }}>
                {matches.length === 0 ? <p className="qv-apps-muted">No icons match your search.</p> : matches.map((n) => (
                  <button key={n} type="button" title={lineIconLabel(n)} aria-label={lineIconLabel(n)} onClick={() => onChange({ kind: 'lucide', value: n })} style={{ border: 0, background: 'none', padding: 0, cursor: 'pointer' }}>
                    <AppTile icon={{ kind: 'lucide', value: n }} name={name} seed={seed} color={color} size={30} />
                  </button>
                ))}
              </div>
              <button type="button" className="qv-apps-link" onClick={() => setPasting(true)}>Paste custom SVG…</button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
