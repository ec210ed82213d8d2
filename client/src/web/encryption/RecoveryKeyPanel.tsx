// Shows a recovery key once: copy it, download it, and confirm it was saved.
import { useEffect, useId, useRef, useState, type CSSProperties } from 'react';
import { Button } from '../shell/Button.tsx';
import { downloadRecoveryKey } from './recoveryKeyFile.ts';
import { bodyText, LinkButton, row } from './ui.tsx';

export const COPIED_MS = 1500;

const keyBox: CSSProperties = {
  margin: 0,
  padding: '10px 12px',
  background: 'var(--qv-bg-deep)',
  border: '1px solid var(--qv-border)',
  borderRadius: 'var(--qv-r-2)',
  fontFamily: 'var(--qv-mono)',
  fontSize: 'var(--qv-fz-mono)',
  lineHeight: 1.5,
  color: 'var(--qv-fg)',
  wordBreak: 'break-all',
  overflowWrap: 'anywhere',
  userSelect: 'all',
};

export interface RecoveryKeyPanelProps {
  recoveryKey: string;
  onDismiss: () => void;
  forceConfirm?: boolean;
}

export function RecoveryKeyPanel({ recoveryKey, onDismiss, forceConfirm = false }: RecoveryKeyPanelProps) {
  const [copied, setCopied] = useState(false);
  const [saved, setSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const checkboxId = useId();
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(recoveryKey);
    } catch {
      return; // a refused clipboard leaves the key on screen to copy by hand
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      <p style={keyBox} data-testid="recovery-key">
        {recoveryKey}
      </p>
      <div style={row}>
        <Button variant="secondary" size="sm" onClick={() => void copy()}>
          {copied ? 'Copied' : 'Copy'}
        </Button>
        <Button variant="secondary" size="sm" onClick={() => downloadRecoveryKey(recoveryKey)}>
          Download
        </Button>
        {!forceConfirm && (
          <span style={{ marginLeft: 'auto' }}>
            <LinkButton onClick={onDismiss}>I've saved it</LinkButton>
          </span>
        )}
      </div>
      {forceConfirm && (
        <>
          <div style={{ ...bodyText, display: 'flex', alignItems: 'flex-start', gap: 8, color: 'var(--qv-fg)' }}>
            <input
              id={checkboxId}
              type="checkbox"
              checked={saved}
              onChange={(e) => setSaved(e.target.checked)}
              style={{ margin: '3px 0 0', width: 14, height: 14, flex: 'none' }}
            />
            <label htmlFor={checkboxId}>I've saved my recovery key somewhere safe.</label>
          </div>
          <Button onClick={onDismiss} disabled={!saved} style={{ alignSelf: 'stretch' }}>
            Continue
          </Button>
        </>
      )}
    </div>
  );
}
