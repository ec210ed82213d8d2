// The app page's launcher card and the settings section listing launchers;
// both render nothing unless the user agent reports a Mac.
import { useCallback, useEffect, useState } from 'react';
import type { InstalledApp } from '../../shared/apps/app-record.ts';
import { errorText } from './appsUi.tsx';
import { createLauncher, findLauncher, launchersAvailable, listLaunchers, removeLauncher, staleLaunchers, type Launcher } from './launchers.ts';

function useLaunchers(enabled: boolean) {
  const [list, setList] = useState<Launcher[] | null>(null);
  const reload = useCallback(() => {
    if (enabled) void listLaunchers().then(setList);
  }, [enabled]);
  useEffect(reload, [reload]);
  return { list, reload };
}

const tilde = (path: string, home: string | null) => (home && path.startsWith(home) ? `~${path.slice(home.length)}` : path);

export function LauncherCard({ wsId, app, desktop, userAgent, home = null }: { wsId: string; app: InstalledApp; desktop: boolean; userAgent?: string; home?: string | null }) {
  const available = desktop && launchersAvailable(userAgent);
  const { list, reload } = useLaunchers(available);
  const [error, setError] = useState<string | null>(null);
  if (!available) return null;
  const label = app.displayName || app.name;
  const found = list ? findLauncher(list, wsId, app.name) : undefined;
  const act = async (action: () => Promise<void>) => {
    setError(null);
    try {
      await action();
    } catch (e) {
      setError(errorText(e, 'That did not work.'));
    }
    reload();
  };
  return (
    <section className="qv-apps-card" data-testid="launcher-card">
      <h3 style={{ marginTop: 0 }}>In your Applications folder</h3>
      {found ? (
        <>
          <p>{label} has its own icon in Spotlight, the Dock and Launchpad. Opening it brings Quorvane forward and goes straight here.</p>
          <p className="qv-apps-muted"><code>{tilde(found.path, home)}</code></p>
          <button type="button" className="qv-apps-button" onClick={() => void act(() => removeLauncher(found.path))}>Remove from Applications</button>
        </>
      ) : (
        <>
          <p>Give {label} its own icon in Spotlight, the Dock and Launchpad, so you can reach it without opening Quorvane first. Only affects this Mac.</p>
          <button type="button" className="qv-apps-button" onClick={() => void act(() => createLauncher({ wsId, app }))}>Add to Applications</button>
        </>
      )}
      {error && <p className="qv-apps-error" role="alert">{error}</p>}
    </section>
  );
}

export function AppLaunchersSection({ desktop, userAgent, appsByWorkspace }: { desktop: boolean; userAgent?: string; appsByWorkspace: ReadonlyMap<string, ReadonlySet<string>> }) {
  const available = desktop && launchersAvailable(userAgent);
  const { list, reload } = useLaunchers(available);
  if (!available) return null;
  const stale = new Set(list ? staleLaunchers(list, appsByWorkspace).map((l) => l.path) : []);
  return (
    <section data-testid="app-launchers">
      <h2>App launchers</h2>
      <p className="qv-apps-muted">Apps you added to your Applications folder, each its own icon in Spotlight and the Dock. Add one from an app’s Access tab. They live in ~/Applications/Quorvane Apps — deleting that folder removes them all and nothing else.</p>
      {list === null ? <p className="qv-apps-muted">Looking…</p> : list.length === 0 ? <p className="qv-apps-muted">None yet.</p> : list.map((l) => (
        <div key={l.path} className="qv-apps-row">
          <span style={{ flex: 1 }}>{l.label}{stale.has(l.path) && <span className="qv-apps-muted"> · app no longer installed</span>}</span>
          <button type="button" className="qv-apps-button" title={`Remove ${l.label}`} onClick={() => void removeLauncher(l.path).catch(() => {}).then(reload)}>Remove</button>
        </div>
      ))}
    </section>
  );
}
