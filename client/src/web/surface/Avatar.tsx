// Workspace and letter avatars, and the sync dot.
import type { CSSProperties } from 'react';
import type { SyncStatus } from '../workspace/liveWorkspaces.ts';

const AVATAR_COLORS = [
  'oklch(0.65 0.14 30)', 'oklch(0.65 0.14 60)', 'oklch(0.70 0.14 90)', 'oklch(0.65 0.14 150)',
  'oklch(0.60 0.14 210)', 'oklch(0.60 0.16 250)', 'oklch(0.60 0.16 280)', 'oklch(0.60 0.16 310)',
];

export function avatarColor(name: string): string {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = ((h << 5) - h + name.charCodeAt(i)) | 0;
  return AVATAR_COLORS[Math.abs(h) % AVATAR_COLORS.length];
}

export function Avatar({ name, imageUrl, size, round = false, ringed = false }: { name: string; imageUrl?: string | null; size: number; round?: boolean; ringed?: boolean }) {
  const style: CSSProperties = {
    width: size, height: size, flex: 'none', borderRadius: round ? size / 2 : 0.3 * size,
    display: 'inline-flex', alignItems: 'center', justifyContent: 'center', overflow: 'hidden',
    boxShadow: ringed ? '0 0 0 2px var(--qv-bg-elev), 0 0 0 3.5px var(--qv-accent)' : undefined,
  };
  if (imageUrl) return <img src={imageUrl} alt="" style={{ ...style, objectFit: 'cover' }} />;
  return (
    <span aria-hidden style={{ ...style, background: avatarColor(name), color: '#fff', fontSize: 0.48 * size, fontWeight: 600, lineHeight: 1 }}>
      {(name.trim()[0] ?? '?').toUpperCase()}
    </span>
  );
}

export const SYNC_TITLES: Record<SyncStatus, string> = {
  connected: 'Synced · live',
  connecting: 'Synced · connecting…',
  offline: 'Synced · offline',
};

export const SYNC_WORDS: Record<SyncStatus, string> = { connected: 'Synced', connecting: 'Connecting…', offline: 'Offline' };

export function SyncDot({ status, size = 9 }: { status: SyncStatus; size?: number }) {
  const ring = Math.max(1.25, size / 6);
  const inner = Math.max(3, Math.round(0.45 * size));
  const base: CSSProperties = { width: size, height: size, borderRadius: '50%', boxSizing: 'border-box', flex: 'none', display: 'inline-flex', alignItems: 'center', justifyContent: 'center' };
  if (status === 'connected') return <span title={SYNC_TITLES.connected} data-sync={status} style={{ ...base, background: 'var(--qv-ok)' }} />;
  const color = status === 'connecting' ? 'var(--qv-warn)' : 'var(--qv-fg-4)';
  return (
    <span title={SYNC_TITLES[status]} data-sync={status} style={{ ...base, border: `${ring}px solid ${color}` }}>
      {status === 'connecting' && <span className="qv-breathe" style={{ width: inner, height: inner, borderRadius: '50%', background: color }} />}
    </span>
  );
}
