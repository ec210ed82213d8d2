// Routes of the apps screens. Empty query values are left out.
export type AppTab = 'versions' | 'overview' | 'access' | 'data';

const GALLERY_ID = /^g_[0-9a-f]{12}$/;

/** A gallery id from a link enters a service path only in this form. */
export function isGalleryId(value: unknown): value is string {
  return typeof value === 'string' && GALLERY_ID.test(value);
}

function withQuery(path: string, query: Record<string, string | null | undefined> = {}): string {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) if (value) params.set(key, value);
  const text = params.toString();
  return text ? `${path}?${text}` : path;
}

const ws = (wsId: string) => `/w/${encodeURIComponent(wsId)}`;

export const appsRoute = (wsId: string, query?: Record<string, string | null | undefined>) => withQuery(`${ws(wsId)}/apps`, query);
export const galleryRoute = (wsId: string, query?: Record<string, string | null | undefined>) => withQuery(`${ws(wsId)}/apps/browse`, query);
export const buildRoute = (wsId: string, app: string) => `${ws(wsId)}/apps/${encodeURIComponent(app)}/build`;
export const runRoute = (wsId: string, app: string, version?: string | null) =>
  withQuery(`${ws(wsId)}/app/${encodeURIComponent(app)}`, { v: version });

export function appPageRoute(wsId: string, app: string, tab?: AppTab | null): string {
  return withQuery(`${ws(wsId)}/apps/${encodeURIComponent(app)}`, { tab: tab === 'versions' ? null : tab });
}

export function tabFromQuery(value: string | null): AppTab {
  return value === 'overview' || value === 'access' || value === 'data' ? value : 'versions';
}

/** The public gallery page of a listing, on the service's website. */
export const galleryPagePath = (handle: string, slug: string) => `/gallery/${encodeURIComponent(handle)}/${encodeURIComponent(slug)}`;
