// The "Updates" block of Settings › About.
import type { CSSProperties } from 'react';
import { Button } from '../Button.tsx';
import type { Updater } from './useUpdater.ts';

const row: CSSProperties = { display: 'flex', alignItems: 'center', gap: 8, color: 'var(--qv-fg-2)' };

function Spinner() {
  return (
    <svg className="qv-spin" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <path d="M21 12a9 9 0 1 1-6.2-8.6" />
    </svg>
  );
}

function CheckMark() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="var(--qv-ok)" strokeWidth="2.5" aria-hidden="true">
      <path d="M20 6 9 17l-5-5" />
    </svg>
  );
}

function RefreshIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <path d="M21 12a9 9 0 1 1-3-6.7L21 8M21 3v5h-5" />
    </svg>
  );
}

function DownloadIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true" style={{ marginRight: 6 }}>
      <path d="M12 3v12m-5-5 5 5 5-5M5 21h14" />
    </svg>
  );
}

const iconButton: CSSProperties = {
  background: 'none',
  border: '1px solid var(--qv-border)',
  borderRadius: 'var(--qv-r-2)',
  color: 'var(--qv-fg-2)',
  width: 24,
  height: 24,
  display: 'inline-flex',
  alignItems: 'center',
  justifyContent: 'center',
  cursor: 'pointer',
};

export function UpdateBlock({ updater }: { updater: Updater }) {
  const { status, info, error } = updater;
  let content;
  if (status === 'checking') {
    content = (
      <div style={row}>
        <Spinner />
        <span>Checking for updates...</span>
      </div>
    );
  } else if (status === 'available' && info) {
    content = (
      <div style={{ display: 'flex', flexDirection: 'column', gap: 10, alignItems: 'flex-start' }}>
        <span>
          Version <code style={{ fontFamily: 'var(--qv-mono)' }}>{info.version}</code> is available.
        </span>
        {info.body !== '' && (
          <div
            data-testid="release-notes"
            style={{ whiteSpace: 'pre-wrap', border: '1px solid var(--qv-border)', borderRadius: 'var(--qv-r-3)', padding: 10, width: '100%', boxSizing: 'border-box' }}
          >
            {info.body}
          </div>
        )}
        <Button onClick={() => void updater.downloadAndInstall()}>
          <DownloadIcon />
          Download and install
        </Button>
      </div>
    );
  } else if (status === 'downloading') {
    content = (
      <div style={row}>
        <Spinner />
        <span>Downloading update...</span>
      </div>
    );
  } else if (status === 'ready') {
    content = (
      <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        <span>Update installed. Restart to apply.</span>
        <Button onClick={() => void updater.relaunch()}>Restart now</Button>
      </div>
    );
  } else if (status === 'error') {
    content = (
      <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        <span style={{ color: 'var(--qv-err)' }}>{error}</span>
        <Button variant="secondary" size="sm" onClick={() => void updater.checkForUpdate()}>
          Try again
        </Button>
      </div>
    );
  } else {
    content = (
      <div style={row}>
        <CheckMark />
        <span>You’re up to date</span>
        <button type="button" title="Check again" aria-label="Check again" style={iconButton} onClick={() => void updater.checkForUpdate()}>
          <RefreshIcon />
        </button>
      </div>
    );
  }
  return (
    <section data-testid="updates">
      <h2 style={{ fontSize: 'var(--qv-fz-head)', textTransform: 'uppercase', letterSpacing: '0.06em', color: 'var(--qv-fg-3)', margin: '0 0 10px' }}>
        Updates
      </h2>
      {content}
    </section>
  );
}
