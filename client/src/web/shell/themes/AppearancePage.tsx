// Settings › Appearance: mode, colour theme, and the custom-theme editor.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { useConfirm } from '../../people/useConfirm.tsx';
import { Button } from '../Button.tsx';
import { BUILT_IN_THEMES, BUILT_IN_THEME_NAMES } from './palettes.ts';
import { pickerColor } from './pickerColor.ts';
import { COLOR_TOKEN_LABELS, CUSTOM_THEME, isThemeDefinition, type Mode, type ThemeDefinition } from './tokens.ts';
import { useTheme } from './useTheme.ts';

const COPIED_MS = 1500;

function ModeButton({ mode, current, onPick }: { mode: Mode; current: Mode; onPick: () => void }) {
  const dark = mode === 'dark';
  return (
    <button
      type="button"
      aria-pressed={mode === current}
      onClick={onPick}
      style={{
        width: 112,
        height: 64,
        borderRadius: 'var(--qv-r-3)',
        border: '1px solid var(--qv-border-strong)',
        outline: mode === current ? '2px solid var(--qv-accent)' : 'none',
        outlineOffset: 2,
        background: dark ? '#1a1a1e' : '#fafaf9',
        color: dark ? '#e4e4e0' : '#1c1c1a',
        cursor: 'pointer',
        font: 'inherit',
      }}
    >
      {dark ? 'Dark' : 'Light'}
    </button>
  );
}

function ThemeCard({ name, def, mode, current, onPick }: { name: string; def: ThemeDefinition; mode: Mode; current: boolean; onPick: () => void }) {
  const p = def[mode] ?? {};
  const swatches = ['--qv-bg', '--qv-bg-sub', '--qv-fg', '--qv-accent', '--qv-bg-deep'];
  return (
    <button
      type="button"
      aria-pressed={current}
      data-theme-card={name}
      onClick={onPick}
      style={{
        background: p['--qv-bg-elev'] ?? p['--qv-bg'],
        border: `1px solid ${p['--qv-border'] ?? 'var(--qv-border)'}`,
        outline: current ? '2px solid var(--qv-accent)' : 'none',
        outlineOffset: 2,
        borderRadius: 'var(--qv-r-3)',
        padding: 10,
        display: 'flex',
        flexDirection: 'column',
        gap: 8,
        alignItems: 'flex-start',
        cursor: 'pointer',
        font: 'inherit',
      }}
    >
      <span style={{ display: 'flex', gap: 4 }}>
        {swatches.map((token) => (
          <span
            key={token}
            style={{ width: 14, height: 14, borderRadius: '50%', background: p[token], border: `1px solid ${p['--qv-border'] ?? 'transparent'}` }}
          />
        ))}
      </span>
      <span style={{ color: p['--qv-fg'], fontSize: 'var(--qv-fz-ui)' }}>{name}</span>
    </button>
  );
}

const valueField: CSSProperties = {
  width: 220, height: 28, boxSizing: 'border-box', padding: '0 8px', fontFamily: 'var(--qv-mono)', fontSize: 'var(--qv-fz-mono)',
};

const heading: CSSProperties = { fontSize: 'var(--qv-fz-head)', textTransform: 'uppercase', letterSpacing: '0.06em', color: 'var(--qv-fg-3)', margin: '24px 0 10px' };

export function AppearancePage() {
  const theme = useTheme();
  const { confirm, dialog } = useConfirm();
  const [copied, setCopied] = useState(false);
  const [importing, setImporting] = useState(false);
  const [importText, setImportText] = useState('');
  const [importError, setImportError] = useState<string | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (copiedTimer.current && clearTimeout(copiedTimer.current)), []);

  const isCustom = theme.colorTheme === CUSTOM_THEME;
  const definition: ThemeDefinition | null = isCustom ? theme.customTheme : BUILT_IN_THEMES[theme.colorTheme] ?? null;
  const mode = theme.mode;

  const pick = async (name: string) => {
    if (name === theme.colorTheme) return;
    if (isCustom && name !== CUSTOM_THEME) {
      const discard = await confirm({
        title: 'Discard custom theme?',
        body: `Switching to ${name} will discard your custom colors. You can’t undo this.`,
        confirmLabel: 'Discard & switch',
        tone: 'danger',
      });
      if (!discard) return;
      theme.clearCustomTheme();
    }
    theme.setColorTheme(name);
  };

  const edit = (token: string, value: string) => {
    const base: ThemeDefinition = definition ?? { light: {}, dark: {} };
    const copy: ThemeDefinition = JSON.parse(JSON.stringify(base));
    copy[mode] = { ...copy[mode], [token]: value };
    theme.setCustomTheme(copy);
  };

  const copyTheme = async () => {
    try {
      await navigator.clipboard.writeText(JSON.stringify(definition, null, 2));
      setCopied(true);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch {
      // the clipboard refused: nothing to report
    }
  };

  const applyImport = () => {
    let parsed: unknown;
    try {
      parsed = JSON.parse(importText);
    } catch {
      parsed = null;
    }
    if (!isThemeDefinition(parsed)) {
      setImportError('That doesn’t look like a theme. Paste the JSON from Copy theme.');
      return;
    }
    theme.setCustomTheme(parsed);
    setImporting(false);
    setImportText('');
    setImportError(null);
  };

  return (
    <div data-screen="Appearance" style={{ padding: 24, maxWidth: 640, color: 'var(--qv-fg)' }}>
      <h1 style={{ fontSize: 18, margin: 0 }}>Appearance</h1>

      <h2 style={heading}>Mode</h2>
      <div style={{ display: 'flex', gap: 12 }}>
        <ModeButton mode="light" current={mode} onPick={() => mode !== 'light' && theme.toggleMode()} />
        <ModeButton mode="dark" current={mode} onPick={() => mode !== 'dark' && theme.toggleMode()} />
      </div>

      <h2 style={heading}>Color Theme</h2>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: 10 }}>
        {BUILT_IN_THEME_NAMES.map((name) => (
          <ThemeCard key={name} name={name} def={BUILT_IN_THEMES[name]} mode={mode} current={theme.colorTheme === name} onPick={() => void pick(name)} />
        ))}
        {theme.customTheme && (
          <ThemeCard name={CUSTOM_THEME} def={theme.customTheme} mode={mode} current={isCustom} onPick={() => void pick(CUSTOM_THEME)} />
        )}
      </div>

      <h2 style={heading}>Customize</h2>
      <p style={{ margin: '0 0 4px', fontWeight: 500 }}>Editing {mode}</p>
      <p style={{ margin: '0 0 12px', color: 'var(--qv-fg-3)', fontSize: 'var(--qv-fz-meta)' }}>
        Adjust the active theme’s colors; edits save as your Custom theme, synced to your account. Switch Light/Dark above to tune the other mode.
      </p>
      <div style={{ display: 'flex', gap: 8, marginBottom: 12 }}>
        <Button variant="secondary" size="sm" onClick={() => void copyTheme()}>
          {copied ? 'Copied' : 'Copy theme'}
        </Button>
        <Button variant="secondary" size="sm" onClick={() => setImporting(true)}>
          Import JSON
        </Button>
      </div>
      {importing && (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 8, marginBottom: 12 }}>
          <textarea
            aria-label="Theme JSON"
            rows={6}
            value={importText}
            placeholder='Paste a theme JSON ({ "light": { … }, "dark": { … } })'
            onChange={(e) => setImportText(e.target.value)}
            style={{ fontFamily: 'var(--qv-mono)', fontSize: 'var(--qv-fz-mono)', padding: '8px 10px', resize: 'vertical' }}
          />
          {importError && <p role="alert" style={{ color: 'var(--qv-err)', margin: 0 }}>{importError}</p>}
          <div style={{ display: 'flex', gap: 8 }}>
            <Button size="sm" disabled={importText.trim() === ''} onClick={applyImport}>Apply</Button>
            <Button
              size="sm"
              variant="secondary"
              onClick={() => {
                setImporting(false);
                setImportText('');
                setImportError(null);
              }}
            >
              Cancel
            </Button>
          </div>
        </div>
      )}
      <div style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
        {COLOR_TOKEN_LABELS.map(([token, label]) => {
          const value = definition?.[mode]?.[token] ?? '';
          return (
            <div key={token} data-token={token} style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
              <input type="color" aria-label={`${label} color`} value={pickerColor(value)} onChange={(e) => edit(token, e.target.value)} />
              <span title={`${label} (${token})`} style={{ flex: 1 }}>{label}</span>
              <input type="text" aria-label={label} value={value} onChange={(e) => edit(token, e.target.value)} style={valueField} />
            </div>
          );
        })}
      </div>

      {dialog}
    </div>
  );
}
