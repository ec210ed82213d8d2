// What shows over an app's frame until the app has painted. Once it has
// faded it leaves the page, so nothing of it can stay drawn over the app.
import { useEffect, useState } from 'react';
import { appHue } from '../../shared/apps/app-colors.ts';
import type { IconSpec } from '../../shared/apps/app-record.ts';

export interface SplashProps {
  name: string;
  icon?: IconSpec;
  color?: string;
  seed: string;
  background: string;
  loaded: boolean;
}

function IconTile({ icon, color, seed, name }: Pick<SplashProps, 'icon' | 'color' | 'seed' | 'name'>) {
  const size = 76;
  const common = { width: size, height: size, borderRadius: 18, display: 'block' } as const;
  if (icon?.kind === 'svg') {
    return <img alt="" style={common} src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(icon.value)}`} />;
  }
  const hue = appHue(color, seed);
  return (
    <div
      style={{
        ...common, display: 'grid', placeItems: 'center', fontSize: 34, fontWeight: 600, color: 'var(--qv-accent-fg)',
        background: `hsl(${hue} 55% 48%)`,
      }}
    >
      {(name.trim()[0] ?? '?').toUpperCase()}
    </div>
  );
}

/** How long the splash takes to fade. */
export const SPLASH_FADE_MS = 200;

export function AppSplash({ name, icon, color, seed, background, loaded }: SplashProps) {
  const [gone, setGone] = useState(false);
  useEffect(() => {
    setGone(false);
    if (!loaded) return;
    // A timer, not the transition's end: a splash in a hidden pane never transitions.
    const timer = setTimeout(() => setGone(true), SPLASH_FADE_MS);
    return () => clearTimeout(timer);
  }, [loaded]);
  if (gone) return null;
  return (
    <div
      data-qv-app-splash=""
      aria-hidden="true"
      style={{
        position: 'absolute', inset: 0, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center',
        gap: 12, background, pointerEvents: 'none', opacity: loaded ? 0 : 1, transition: `opacity ${SPLASH_FADE_MS}ms`,
        color: 'var(--qv-fg)',
      }}
    >
      <IconTile icon={icon} color={color} seed={seed} name={name} />
      <div style={{ fontSize: '1.35rem' }}>{name}</div>
      <div style={{ color: 'var(--qv-fg-2)' }}>Loading…</div>
    </div>
  );
}
