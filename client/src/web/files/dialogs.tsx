// The file screens' dialogs and the error toast, drawn into the page body.
import { useEffect, useRef, useState, type CSSProperties, type FormEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Button } from '../shell/Button.tsx';
import './files.css';

const backdrop: CSSProperties = {
  position: 'fixed', inset: 0, background: 'rgba(0,0,0,0.3)', display: 'flex', alignItems: 'flex-start',
  justifyContent: 'center', paddingTop: '18vh', zIndex: 1000,
};
export const dialogBox: CSSProperties = {
  width: 'min(420px, calc(100vw - 32px))', boxSizing: 'border-box', background: 'var(--qv-bg-elev)', color: 'var(--qv-fg)',
  border: '1px solid var(--qv-border)', borderRadius: 10, boxShadow: 'var(--qv-shadow-2)', padding: 18,
  display: 'flex', flexDirection: 'column', gap: 12, fontFamily: 'var(--qv-sans)', fontSize: 'var(--qv-fz-ui)',
};
export const dialogTitle: CSSProperties = { margin: 0, fontSize: 15, fontWeight: 600 };
export const dialogButtons: CSSProperties = { display: 'flex', justifyContent: 'flex-end', gap: 8 };

export function Modal({ label, onClose, children }: { label: string; onClose: () => void; children: ReactNode }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose]);
  return createPortal(
    <div style={backdrop} onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div role="dialog" aria-modal="true" aria-label={label} className="qv-modal" style={dialogBox}>
        {children}
      </div>
    </div>,
    document.body,
  );
}

export interface ConfirmRequest {
  title: string;
  body: ReactNode;
  confirmLabel: string;
  tone?: 'danger';
  resolve: (ok: boolean) => void;
}

/**
 * A destructive question starts on "Cancel", so a habitual Enter keeps what
 * would be lost; any other question starts on its confirm button.
 */
export function ConfirmDialog({ request }: { request: ConfirmRequest }) {
  const danger = request.tone === 'danger';
  return (
    <Modal label={request.title} onClose={() => request.resolve(false)}>
      <h2 style={dialogTitle}>{request.title}</h2>
      <p style={{ margin: 0, color: 'var(--qv-fg-2)', lineHeight: 1.5, overflowWrap: 'anywhere' }}>{request.body}</p>
      <div style={dialogButtons}>
        <Button variant="secondary" size="sm" autoFocus={danger} onClick={() => request.resolve(false)}>Cancel</Button>
        <Button
          autoFocus={!danger}
          size="sm"
          style={danger ? { background: 'var(--qv-err)', color: 'var(--qv-accent-fg)' } : undefined}
          onClick={() => request.resolve(true)}
        >
          {request.confirmLabel}
        </Button>
      </div>
    </Modal>
  );
}

export const fieldStyle: CSSProperties = {
  height: 32, boxSizing: 'border-box', width: '100%', padding: '0 10px', background: 'var(--qv-bg)', color: 'var(--qv-fg)',
  border: '1px solid var(--qv-border-strong)', borderRadius: 'var(--qv-r-2)', font: 'inherit', fontFamily: 'var(--qv-mono)',
  fontSize: 'var(--qv-fz-mono)',
};
export const errorLine: CSSProperties = { margin: 0, color: 'var(--qv-err)', fontSize: 'var(--qv-fz-meta)' };

export function RenameDialog({ path, isFolder, onSubmit, onClose }: {
  path: string;
  isFolder: boolean;
  /** The refusal to show in the dialog, null when it may close, or '' to stay open with nothing to add. */
  onSubmit: (text: string) => Promise<string | null>;
  onClose: () => void;
}) {
  const [text, setText] = useState(path);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const input = inputRef.current;
    if (!input) return;
    input.focus();
    // Select the name without its extension, as file managers do.
    const start = path.lastIndexOf('/') + 1;
    const dot = path.lastIndexOf('.');
    input.setSelectionRange(start, !isFolder && dot > start ? dot : path.length);
  }, [path, isFolder]);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    const refusal = await onSubmit(text);
    setBusy(false);
    if (refusal) setError(refusal);
  };
  const title = isFolder ? 'Rename folder' : 'Rename file';
  return (
    <Modal label={title} onClose={onClose}>
      <form onSubmit={submit} style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
        <h2 style={dialogTitle}>{title}</h2>
        <input
          ref={inputRef}
          aria-label="New path"
          aria-invalid={error ? true : undefined}
          style={{ ...fieldStyle, borderColor: error ? 'var(--qv-err)' : undefined }}
          value={text}
          spellCheck={false}
          onChange={(e) => {
            setText(e.target.value);
            setError(null);
          }}
        />
        {error && <p role="alert" style={errorLine}>{error}</p>}
        <p style={{ margin: 0, color: 'var(--qv-fg-3)', fontSize: 'var(--qv-fz-meta)' }}>Use “/” to move it into a folder.</p>
        <div style={dialogButtons}>
          <Button variant="secondary" size="sm" onClick={onClose}>Cancel</Button>
          <Button type="submit" size="sm" disabled={busy}>Rename</Button>
        </div>
      </form>
    </Modal>
  );
}

export const TOAST_MS = 5000;

export function Toast({ text }: { text: string }) {
  return createPortal(
    <div role="status" className="qv-toast" data-testid="toast">
      {text}
    </div>,
    document.body,
  );
}
