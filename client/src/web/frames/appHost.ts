// The qvapp host an app frame is registered and loaded under. The host is the
// frame's origin, and with it its localStorage and IndexedDB: one per
// workspace and version, so a draft preview never shares storage with a saved
// version and an app name in two workspaces never shares an origin.
import { sha256Hex } from '../../shared/crypto/digest.ts';

export const APP_SCHEME = 'qvapp';

/** 32 lowercase hex characters: a valid host in any URL parser, never case-folded. */
export async function appFrameHost(workspaceId: string, app: string, version: string): Promise<string> {
  const key = new TextEncoder().encode(JSON.stringify(['qv-app-host:v1', workspaceId, app, version]));
  return `a${(await sha256Hex(key)).slice(0, 31)}`;
}

export function appFrameUrl(host: string): string {
  return `${APP_SCHEME}://${host}/`;
}

export function appFrameOrigin(host: string): string {
  return `${APP_SCHEME}://${host}`;
}
