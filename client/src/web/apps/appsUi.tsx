// Small pieces the apps screens share: copy buttons, confirmations, errors.
import { useEffect, useState, type ReactNode } from 'react';
import { apiErrorMessage } from '../../shared/api/request.ts';
import { CopyButton as ShellCopyButton, type CopyButtonProps } from '../shell/CopyButton.tsx';

/** A failure's own text (a service error's message without its status), else the fallback. */
export function errorText(error: unknown, fallback: string): string {
  return apiErrorMessage(error, fallback);
}

/** The shell's copy button in the apps screens' look. */
export function CopyButton({ className = 'qv-apps-button', ...rest }: CopyButtonProps) {
  return <ShellCopyButton className={className} {...rest} />;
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

/**
 * A modal question; Escape and a click outside cancel unless it is busy. A
 * destructive one starts on "Cancel", any other on its confirm button.
 */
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
          <button type="button" className="qv-apps-button" autoFocus={danger} disabled={busy} onClick={onCancel}>Cancel</button>
          <button type="button" className={`qv-apps-button ${danger ? 'danger' : 'primary'}`} autoFocus={!danger} disabled={busy} onClick={onConfirm}>{confirmLabel}</button>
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
