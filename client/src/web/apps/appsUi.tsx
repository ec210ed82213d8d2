// Small pieces the apps screens share: copy buttons, confirmations, errors.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { apiErrorMessage } from '../../shared/api/request.ts';

/** A failure's own text (a service error's message without its status), else the fallback. */
export function errorText(error: unknown, fallback: string): string {
  return apiErrorMessage(error, fallback);
}

async function writeClipboard(text: string): Promise<void> {
  await navigator.clipboard?.writeText(text);
}

/** A button that copies a text and reads "Copied" for a moment. */
export function CopyButton({ text, label = 'Copy', className = 'qv-apps-button', title }: { text: () => string; label?: string; className?: string; title?: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = async () => {
    try {
      await writeClipboard(text());
    } catch {
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), 1500);
  };
  return <button type="button" className={className} title={title} onClick={() => void copy()}>{copied ? 'Copied' : label}</button>;
}

export interface ConfirmProps {
  title: string;
  children?: ReactNode;
  confirmLabel: string;
  danger?: boolean;
  busy?: boolean;
  error?: string | null;
  onConfirm(): void;
  onCancel(): void;
}

/** A modal question; Escape and a click outside cancel unless it is busy. */
export function ConfirmDialog({ title, children, confirmLabel, danger, busy, error, onConfirm, onCancel }: ConfirmProps) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !busy) onCancel();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [busy, onCancel]);
  return (
    <div className="qv-apps-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && !busy && onCancel()}>
      <div role="dialog" aria-modal="true" aria-label={title} className="qv-apps-dialog" style={{ width: 'min(480px, 92vw)' }}>
        <h2 style={{ margin: '0 0 8px', fontSize: 15 }}>{title}</h2>
        {children}
        {error && <p className="qv-apps-error" role="alert">{error}</p>}
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 14 }}>
          <button type="button" className="qv-apps-button" disabled={busy} onClick={onCancel}>Cancel</button>
          <button type="button" className={`qv-apps-button ${danger ? 'danger' : 'primary'}`} disabled={busy} onClick={onConfirm}>{confirmLabel}</button>
        </div>
      </div>
    </div>
  );
}

/** Runs one action at a time, keeping its error text. */
export function useAction(): { busy: boolean; error: string | null; setError(e: string | null): void; run(action: () => Promise<void>, fallback: string): Promise<boolean> } {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (action: () => Promise<void>, fallback: string) => {
    setBusy(true);
    setError(null);
    try {
      await action();
      return true;
    } catch (e) {
      setError(errorText(e, fallback));
      return false;
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}
