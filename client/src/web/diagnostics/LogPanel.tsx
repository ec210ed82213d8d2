// The operator pages' log column: a heading with its count, copy (and clear),
// and the lines in the copied form.
import type { CSSProperties } from 'react';
import { LEVEL_COLOURS, copyText, formatLog, formatLogLine, type LogLine } from './operatorLog.ts';

export const smallButton: CSSProperties = {
  font: 'inherit', fontSize: 'var(--qv-fz-meta)', padding: '3px 9px', borderRadius: 5, cursor: 'pointer',
  border: '1px solid var(--qv-border-strong)', background: 'var(--qv-bg-elev)', color: 'var(--qv-fg)',
};

export const pageStyle: CSSProperties = {
  padding: '20px 28px', fontFamily: 'var(--qv-sans)', fontSize: 'var(--qv-fz-ui)', color: 'var(--qv-fg)',
};

export const columns: CSSProperties = { display: 'grid', gridTemplateColumns: 'minmax(0, 1fr) minmax(0, 1fr)', gap: 20, alignItems: 'start' };

/** Text fields, selects and the scratch editor of the operator pages. */
export const field: CSSProperties = {
  font: 'inherit', fontSize: 'var(--qv-fz-ui)', padding: '5px 8px', borderRadius: 5, boxSizing: 'border-box',
  border: '1px solid var(--qv-border-strong)', background: 'var(--qv-bg)', color: 'var(--qv-fg)',
};

export const panel: CSSProperties = { border: '1px solid var(--qv-border)', borderRadius: 8, padding: 12, background: 'var(--qv-bg-elev)' };

export interface LogPanelProps {
  title: string;
  lines: LogLine[];
  empty: string;
  copyLabel?: { text: string; title?: string };
  onClear?: () => void;
}

export function LogPanel({ title, lines, empty, copyLabel = { text: 'Copy' }, onClear }: LogPanelProps) {
  return (
    <section style={panel} aria-label={title}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 8 }}>
        <h2 style={{ margin: 0, fontSize: 13, fontWeight: 600, flex: 1 }}>{`${title} (${lines.length})`}</h2>
        <button type="button" style={smallButton} title={copyLabel.title} onClick={() => copyText(formatLog(lines))}>{copyLabel.text}</button>
        {onClear && <button type="button" style={smallButton} title="Clear logs" onClick={onClear}>Clear</button>}
      </div>
      {lines.length === 0 ? (
        <p style={{ margin: 0, color: 'var(--qv-fg-3)' }}>{empty}</p>
      ) : (
        <pre data-testid="operator-log" style={{ margin: 0, maxHeight: '65vh', overflow: 'auto', whiteSpace: 'pre-wrap', fontFamily: 'var(--qv-mono)', fontSize: 11.5 }}>
          {lines.map((line, i) => (
            <div key={i} style={{ color: LEVEL_COLOURS[line.level] }}>{formatLogLine(line)}</div>
          ))}
        </pre>
      )}
    </section>
  );
}
