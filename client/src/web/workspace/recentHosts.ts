// Which workspaces keep a mounted host: the wanted ones first, then the most
// recently mounted others, so the last five opened stay connected and mirrored.
export const RECENT_HOSTS = 5;

export function nextMountedIds(wanted: string[], previous: string[]): string[] {
  const list = [...wanted, ...previous.filter((id) => !wanted.includes(id))];
  return list.slice(0, Math.max(RECENT_HOSTS, wanted.length));
}

/** The workspace a route stands for: /w/:id (not "blank" or "home") or /settings/ws/:id/... */
export function routedWorkspaceId(pathname: string): string | null {
  const match = /^\/w\/([^/]+)/.exec(pathname) ?? /^\/settings\/ws\/([^/]+)/.exec(pathname);
  if (!match) return null;
  const id = decodeURIComponent(match[1]);
  return id === 'blank' || id === 'home' ? null : id;
}
