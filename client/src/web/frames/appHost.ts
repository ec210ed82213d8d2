// The qvapp host an app frame is registered and loaded under. The host is the
// frame's origin, and with it its localStorage and IndexedDB: one per
// workspace (an app name in two workspaces never shares an origin) and app.
// The saved versions of an app share theirs, so a new version or an upstream
// take keeps what the app stored; the draft has one of its own, so work in
// progress never reads or rewrites what the saved versions keep there, and a
// draft preview can run beside the saved version in the same window.
import { DRAFT_VERSION } from '../../shared/apps/app-names.ts';
import { sha256Hex } from '../../shared/crypto/digest.ts';

export const APP_SCHEME = 'qvapp';

/** 32 lowercase hex characters: a valid host in any URL parser, never case-folded. */
export async function appFrameHost(workspaceId: string, app: string, version: string): Promise<string> {
  // The draft keeps the host it always had; the saved versions moved to one host for all of them.
  const parts = version === DRAFT_VERSION ? ['qv-app-host:v1', workspaceId, app, version] : ['qv-app-host:v2', workspaceId, app];
  const key = new TextEncoder().encode(JSON.stringify(parts));
  return `a${(await sha256Hex(key)).slice(0, 31)}`;
}

export function appFrameUrl(host: string): string {
  return `${APP_SCHEME}://${host}/`;
}

export function appFrameOrigin(host: string): string {
  return `${APP_SCHEME}://${host}`;
}
