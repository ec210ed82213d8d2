// Which workspaces keep a mounted host: the wanted ones first, then the most
// recently mounted others, so the last five opened stay connected and mirrored.
export const RECENT_HOSTS = 5;

export function nextMountedIds(wanted: string[], previous: string[]): string[] {
  const list = [...wanted, ...previous.filter((id) => !wanted.includes(id))];
  return list.slice(0, Math.max(RECENT_HOSTS, wanted.length));
}

/** The workspace of a `/w/:id` route; the ids "blank" and "home" are none. */
export function workspaceOfRoute(pathname: string): string | null {
  const match = /^\/w\/([^/]+)/.exec(pathname);
  return match ? workspaceIdOf(match[1]) : null;
}

/** The workspace a route stands for: /w/:id (not "blank" or "home") or /settings/ws/:id/... */
export function routedWorkspaceId(pathname: string): string | null {
  const settings = /^\/settings\/ws\/([^/]+)/.exec(pathname);
  return settings ? workspaceIdOf(settings[1]) : workspaceOfRoute(pathname);
}

function workspaceIdOf(segment: string): string | null {
  const id = decodeURIComponent(segment);
  return id === 'blank' || id === 'home' ? null : id;
}
