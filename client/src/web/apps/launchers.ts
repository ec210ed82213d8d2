// Desktop launchers: an app's own entry in the system's application
// launcher. Only offered where the user agent reports a Mac; elsewhere the
// card and the settings section stay hidden.
import type { IconSpec, InstalledApp } from '../../shared/apps/app-record.ts';

export interface Launcher {
  path: string;
  label: string;
  url: string;
  workspaceId: string;
  appName: string;
}

interface NativeStub {
  path: string;
  label: string;
  url: string;
  workspace_id: string;
  app_name: string;
}

async function command<T>(cmd: string, args: object = {}): Promise<T> {
  const { invoke } = await import('../shell/nativeBridge.ts');
  return invoke<T>(cmd, args);
}

export function launchersAvailable(userAgent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent): boolean {
  return /mac/i.test(userAgent);
}

export async function listLaunchers(): Promise<Launcher[]> {
  try {
    const stubs = await command<NativeStub[]>('qv_app_stub_list');
    return (Array.isArray(stubs) ? stubs : []).map((s) => ({ path: s.path, label: s.label, url: s.url, workspaceId: s.workspace_id, appName: s.app_name }));
  } catch {
    return [];
  }
}

export async function createLauncher({ wsId, app }: { wsId: string; app: Pick<InstalledApp, 'name' | 'displayName' | 'galleryId' | 'color'> & { icon?: IconSpec } }): Promise<void> {
  const [{ rasterizeIcon, toIconPngs }, { deepLinkUrl }] = await Promise.all([import('./icons/iconImage.ts'), import('../shell/deepLinks.ts')]);
  const label = app.displayName || app.name;
  const rasters = await rasterizeIcon({ icon: app.icon, name: label, seed: app.galleryId || app.name, color: app.color }, [128, 256, 512], 'macos');
  const url = deepLinkUrl(`/w/${wsId}/app/${encodeURIComponent(app.name)}`);
  await command('qv_app_stub_create', { label, url, workspaceId: wsId, appName: app.name, icons: toIconPngs(rasters) });
}

export async function removeLauncher(path: string): Promise<void> {
  await command('qv_app_stub_remove', { path });
}

export function findLauncher(list: readonly Launcher[], wsId: string, appName: string): Launcher | undefined {
  return list.find((l) => l.workspaceId === wsId && l.appName === appName);
}

/** Launchers of a known workspace whose app is no longer installed there. */
export function staleLaunchers(list: readonly Launcher[], appsByWorkspace: ReadonlyMap<string, ReadonlySet<string>>): Launcher[] {
  return list.filter((l) => appsByWorkspace.has(l.workspaceId) && !appsByWorkspace.get(l.workspaceId)!.has(l.appName));
}

/** Removes an app's launcher after the app is deleted; failures are ignored. */
export async function removeLauncherOf(wsId: string, appName: string, userAgent?: string): Promise<void> {
  if (!launchersAvailable(userAgent)) return;
  try {
    const found = findLauncher(await listLaunchers(), wsId, appName);
    if (found) await removeLauncher(found.path);
  } catch {
    // a launcher left behind shows as stale in settings
  }
}
