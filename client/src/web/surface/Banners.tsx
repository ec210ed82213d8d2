// The strips above the workspace content, in their order.
import { useState } from 'react';
import { Link } from 'react-router';
import { useUpdaterContext } from '../shell/updater/UpdaterProvider.tsx';
import { E2EE_NACK_TOO_LARGE } from '../../shared/protocol/relay-messages.ts';
import { MAX_E2EE_STORED_BYTES } from '../../shared/protocol/relay-limits.ts';

export const OFFLINE_TEXT = "You're offline. Your edits are saved on this device and will sync when you reconnect.";
export const SYNC_OFF_TEXT = 'Sync has been turned off for this workspace. Your files are safe; changes now stay on this device.';
export const DECRYPT_TEXT = "Encryption problem: incoming changes can't be decrypted with your current key, so this copy may be out of date and new edits may conflict. Reload to refresh your key; if this persists, ask an admin to re-grant your access.";
export const ROLLBACK_TEXT = "Sync integrity warning: the server returned older data than this device has already seen for some files. Your local copy is intact, but the sync history may have been rolled back. If this persists, contact support before trusting other devices' copies.";

function megabytes(bytes: number): string {
  const mb = bytes / (1024 * 1024);
  return Number.isInteger(mb) ? `${mb} MB` : `${mb.toFixed(1)} MB`;
}

/** The banner of a refused change; `reason` is the relay's refusal number. */
export function rejectedText(file: string | null, reason: number | null): string {
  if (reason === E2EE_NACK_TOO_LARGE) {
    const who = file ? `“${file}” is too large to sync` : 'A recent change was too large to sync';
    return `${who} in one change (over the ${megabytes(MAX_E2EE_STORED_BYTES)} per-change limit) and was not shared. It's still in your local copy; split it into smaller files.`;
  }
  return `${file ? `“${file}”` : 'A recent change'} couldn't be saved to the server and was not shared. It's still in your local copy.`;
}

interface BannerSync {
  connected?: boolean;
  syncDisabled?: boolean;
  decryptFailed?: boolean;
  rollbackDetected?: boolean;
  submitRejected?: boolean;
  submitRejectedFile?: string | null;
  submitRejectedReason?: number | null;
  clearRollbackDetected?: () => void;
  clearSubmitRejected?: () => void;
}

function Banner({ tone, text, onDismiss, children }: { tone?: 'warn' | 'err'; text: string; onDismiss?: () => void; children?: React.ReactNode }) {
  return (
    <div className="qv-banner" role="status" data-tone={tone}>
      <span>{text}</span>
      {children}
      {onDismiss && <button type="button" className="qv-link-button" onClick={onDismiss}>Dismiss</button>}
    </div>
  );
}

export function Banners({ sync, online }: { sync: BannerSync | null; online: boolean }) {
  const updater = useUpdaterContext();
  const [updateDismissed, setUpdateDismissed] = useState(false);
  const updateShown = !!updater && (updater.status === 'available' || updater.status === 'ready') && !updateDismissed;
  return (
    <>
      {updateShown && (
        <div className="qv-banner" role="status">
          <Link to="/settings/about" style={{ color: 'var(--qv-accent)' }}>Update available</Link>
          <button type="button" className="qv-link-button" onClick={() => setUpdateDismissed(true)}>Dismiss</button>
        </div>
      )}
      {!online && <Banner tone="warn" text={OFFLINE_TEXT} />}
      {online && sync && !sync.connected && sync.syncDisabled && <Banner tone="warn" text={SYNC_OFF_TEXT} />}
      {sync?.decryptFailed && <Banner tone="err" text={DECRYPT_TEXT} />}
      {sync?.rollbackDetected && <Banner tone="err" text={ROLLBACK_TEXT} onDismiss={sync.clearRollbackDetected} />}
      {sync?.submitRejected && <Banner tone="err" text={rejectedText(sync.submitRejectedFile ?? null, sync.submitRejectedReason ?? null)} onDismiss={sync.clearSubmitRejected} />}
    </>
  );
}
