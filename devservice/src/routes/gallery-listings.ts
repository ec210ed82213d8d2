// The gallery's listings: what browse and search show, stars, live demos,
// and what a publisher does with a listing (list, unlist, move, delete,
// revise its manifest). A listing asked for goes to review; an operator's
// review step is what makes it visible to other accounts.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { HttpError, RawReply, type DevService, type RequestContext } from '../server.ts';
import {
  SEMVER, TEXT_FILE, appOf, compareSemver, detail, latest, ownedWorkspace, stringField, type GalleryApp, type GalleryStore, type Visibility,
} from './gallery.ts';

const SORTS = new Set(['forks', 'stars', 'recent']);
const RUNTIME_TAG = '<script src="/__qv/runtime.js"></script>';

/** The built app runtime's folder: QV_RUNTIME_DIST when set, else the client's dist-runtime. */
export function appRuntimeDir(): string {
  const fromEnv = process.env.QV_RUNTIME_DIST;
  if (fromEnv) return resolve(fromEnv);
  return resolve(fileURLToPath(import.meta.url), '..', '..', '..', '..', 'client', 'dist-runtime');
}

/** A demo's start page with the runtime before its head ends (or first, without a head). */
export function withRuntime(html: string): string {
  if (html.includes('/__qv/runtime.js')) return html;
  const head = html.search(/<\/head>/i);
  return head < 0 ? RUNTIME_TAG + html : html.slice(0, head) + RUNTIME_TAG + html.slice(head);
}
const MAX_LIMIT = 100;
const INLINE_MANIFEST = /(<script\b[^>]*type\s*=\s*["']application\/qv\+json["'][^>]*>)([\s\S]*?)(<\/script>)/i;
const REVISABLE = ['displayName', 'blurb', 'icon', 'tags', 'color'] as const;

const CONTENT_TYPES: Record<string, string> = {
  html: 'text/html; charset=utf-8', htm: 'text/html; charset=utf-8', js: 'text/javascript; charset=utf-8', mjs: 'text/javascript; charset=utf-8',
  css: 'text/css; charset=utf-8', json: 'application/json', svg: 'image/svg+xml', png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg',
  gif: 'image/gif', webp: 'image/webp', txt: 'text/plain; charset=utf-8', md: 'text/plain; charset=utf-8',
};

function visibilityOf(app: GalleryApp): Visibility {
  return app.visibility ?? 'private';
}

export function summary(app: GalleryApp) {
  const current = latest(app);
  const m = current?.manifest ?? {};
  return {
    id: app.id, handle: app.handle, slug: app.slug,
    displayName: stringField(m, 'displayName') ?? app.slug, blurb: stringField(m, 'blurb') ?? '',
    icon: m.icon ?? null, color: stringField(m, 'color') ?? null,
    tags: Array.isArray(m.tags) ? m.tags : [], hosts: Array.isArray(m.hosts) ? m.hosts : [],
    starCount: app.stars?.length ?? 0, forkCount: app.forks.length,
    currentVersion: current?.version ?? null, visibility: visibilityOf(app), updatedAt: app.updatedAt,
  };
}

function ownsApp(service: DevService, app: GalleryApp, userId: string): boolean {
  return service.workspaces.get(app.workspaceId)?.ownerId === userId;
}

function matches(app: GalleryApp, q: string): boolean {
  const s = summary(app);
  const text = [s.displayName, s.slug, s.handle, s.blurb, ...s.tags.map(String)].join('\n').toLowerCase();
  return text.includes(q.toLowerCase());
}

function sorted(apps: GalleryApp[], sort: string): GalleryApp[] {
  const key = (app: GalleryApp) =>
    sort === 'stars' ? app.stars?.length ?? 0 : sort === 'recent' ? Date.parse(app.updatedAt) : app.forks.length;
  return [...apps].sort((a, b) => key(b) - key(a) || a.slug.localeCompare(b.slug));
}

function boundedInt(text: string | null, fallback: number, max: number): number {
  const n = text === null ? fallback : Number(text);
  if (!Number.isSafeInteger(n) || n < 0) throw new HttpError(400, 'limit and offset are whole numbers');
  return Math.min(n, max);
}

function withInlineManifest(html: string, manifest: Record<string, unknown>): string {
  if (!INLINE_MANIFEST.test(html)) throw new HttpError(400, 'index.html has no inline manifest to revise');
  return html.replace(INLINE_MANIFEST, (_all, open: string, _body: string, close: string) => `${open}\n${JSON.stringify(manifest, null, 2)}\n${close}`);
}

function revisedManifest(base: Record<string, unknown>, overrides: Record<string, unknown>, slug: string): Record<string, unknown> {
  const next: Record<string, unknown> = { ...base, name: slug };
  for (const key of REVISABLE) {
    if (!(key in overrides)) continue;
    if (overrides[key] === null) delete next[key];
    else next[key] = overrides[key];
  }
  if (next.tags !== undefined && (!Array.isArray(next.tags) || !next.tags.every((t) => typeof t === 'string'))) {
    throw new HttpError(400, 'tags must be a list of strings');
  }
  return next;
}

export function registerGalleryListings(service: DevService, store: GalleryStore): void {
  const ownedApp = (ctx: RequestContext) => {
    const app = appOf(store, ctx.params.id);
    ownedWorkspace(service, ctx, app.workspaceId);
    return app;
  };

  service.route('GET', '/api/gallery', (ctx) => {
    const user = ctx.user();
    const params = ctx.url.searchParams;
    const q = (params.get('q') ?? '').trim();
    const tag = params.get('tag');
    const sort = params.get('sort') ?? 'forks';
    if (!SORTS.has(sort)) throw new HttpError(400, 'sort is forks, stars or recent');
    const includeMine = params.get('include') === 'mine';
    const limit = boundedInt(params.get('limit'), 50, MAX_LIMIT);
    const offset = boundedInt(params.get('offset'), 0, Number.MAX_SAFE_INTEGER);
    const visible = store.allApps().filter((app) =>
      latest(app) !== null && (visibilityOf(app) === 'public' || (includeMine && ownsApp(service, app, user.id))));
    const found = visible.filter((app) => (!q || matches(app, q)) && (!tag || summary(app).tags.includes(tag)));
    return { apps: sorted(found, sort).slice(offset, offset + limit).map(summary) };
  });

  service.route('GET', '/api/gallery/tags', (ctx) => {
    ctx.user();
    const tags = new Set<string>();
    for (const app of store.allApps()) if (visibilityOf(app) === 'public') for (const t of summary(app).tags) tags.add(String(t));
    return { tags: [...tags].sort() };
  });

  service.route('GET', '/api/gallery/mine', (ctx) => {
    const user = ctx.user();
    const mine = store.allApps().filter((app) => ownsApp(service, app, user.id) && latest(app) !== null);
    return { apps: sorted(mine, 'recent').map(summary) };
  });

  const star = (on: boolean) => (ctx: RequestContext) => {
    const user = ctx.user();
    const app = appOf(store, ctx.params.id);
    const stars = new Set(app.stars ?? []);
    if (on) stars.add(user.id);
    else stars.delete(user.id);
    app.stars = [...stars];
    store.saveIndex();
    return { starred: on, starCount: stars.size };
  };
  service.route('POST', '/api/gallery/apps/:id/star', star(true));
  service.route('DELETE', '/api/gallery/apps/:id/star', star(false));

  service.route('PATCH', '/api/gallery/apps/:id', (ctx) => {
    const app = ownedApp(ctx);
    const visibility = (ctx.json() ?? {}).visibility;
    // Only review lists an app publicly.
    if (visibility !== 'private' && visibility !== 'pending') throw new HttpError(400, 'visibility is private or pending');
    app.visibility = visibility;
    store.saveIndex();
    return summary(app);
  });

  service.route('DELETE', '/api/gallery/apps/:id', (ctx) => {
    store.remove(ownedApp(ctx));
    return { ok: true };
  });

  service.route('POST', '/api/gallery/apps/:id/transfer', (ctx) => {
    const app = ownedApp(ctx);
    const target = ownedWorkspace(service, ctx, (ctx.json() ?? {}).workspaceId);
    const handle = store.handleOf(target.id);
    if (!handle) throw new HttpError(400, 'That workspace has no handle.');
    if (handle === app.handle) throw new HttpError(400, `The app is already under @${handle}.`);
    if (store.atPath(handle, app.slug)) throw new HttpError(409, `@${handle}/${app.slug} is taken.`);
    const old = `${app.handle}/${app.slug}`;
    app.formerPaths = [...new Set([...(app.formerPaths ?? []), old])];
    app.workspaceId = target.id;
    app.handle = handle;
    app.updatedAt = new Date().toISOString();
    store.saveIndex();
    return summary(app);
  });

  service.route('POST', '/api/gallery/apps/:id/revise', (ctx) => {
    const app = ownedApp(ctx);
    const overrides = (ctx.json() ?? {}).overrides;
    if (typeof overrides !== 'object' || overrides === null || Array.isArray(overrides)) throw new HttpError(400, 'overrides must be an object');
    const current = latest(app);
    if (!current) throw new HttpError(404, 'This app has no published version.');
    const version = overrides.version;
    if (typeof version !== 'string' || !SEMVER.test(version)) throw new HttpError(400, 'Manifest "version" must be valid semver (e.g. 1.0.0).');
    if (compareSemver(version, current.version) <= 0) throw new HttpError(409, `The gallery is on v${current.version}; publish a newer version.`);
    const manifest = { ...revisedManifest(current.manifest, overrides, app.slug), version };
    const assets = new Map<string, Buffer>();
    for (const [rel, hash] of Object.entries(current.files)) {
      const bytes = store.blob(hash);
      if (!bytes) throw new HttpError(500, `The bytes of ${rel} are missing`);
      assets.set(rel, bytes);
    }
    if (assets.has('qv.json')) assets.set('qv.json', Buffer.from(JSON.stringify(manifest, null, 2)));
    else assets.set('index.html', Buffer.from(withInlineManifest((assets.get('index.html') as Buffer).toString('utf8'), manifest)));
    store.addVersion(app, version, manifest, assets);
    return { id: app.id, version };
  });

  // Demos run the published bytes from the service, as the gallery's demo host would.
  service.route('POST', '/api/gallery/apps/:id/launch', (ctx) => {
    ctx.user();
    const app = appOf(store, ctx.params.id);
    const requested = ctx.url.searchParams.get('v');
    const v = requested ? app.versions.find((x) => x.version === requested) : latest(app);
    if (!v) throw new HttpError(404, 'This app has no published version.');
    return { frameSrc: `${service.url}/gallery-demo/${app.id}/${v.version}/index.html` };
  });

  service.route('GET', '/gallery-demo/:id/:version/*', (ctx) => {
    const app = appOf(store, ctx.params.id);
    const v = app.versions.find((x) => x.version === ctx.params.version);
    const rel = ctx.params['*'] ?? '';
    const hash = v?.files[rel];
    const bytes = hash ? store.blob(hash) : null;
    if (!bytes) throw new HttpError(404, 'Not found');
    const ext = rel.split('.').pop()?.toLowerCase() ?? '';
    const type = CONTENT_TYPES[ext] ?? (TEXT_FILE.test(rel) ? 'text/plain; charset=utf-8' : 'application/octet-stream');
    // The start page gets the app runtime, as an installed app's does.
    const body = rel === 'index.html' ? Buffer.from(withRuntime(bytes.toString('utf8'))) : bytes;
    return new RawReply(200, body, { 'content-type': type, 'x-content-type-options': 'nosniff' });
  });

  service.route('GET', '/__qv/runtime.js', () => {
    let body: Buffer;
    try {
      body = readFileSync(join(appRuntimeDir(), 'runtime.js'));
    } catch {
      throw new HttpError(404, 'runtime.js is not built here (node client/scripts/build-runtime.mjs)');
    }
    return new RawReply(200, body, { 'content-type': 'text/javascript; charset=utf-8', 'cache-control': 'no-store' });
  });

  // The review step: an operator decides on listings waiting for it.
  const operator = (ctx: RequestContext) => {
    if (!ctx.user().superAdmin) throw new HttpError(403, 'Only service operators review listings.');
  };
  service.route('GET', '/api/gallery/review', (ctx) => {
    operator(ctx);
    return { apps: store.allApps().filter((app) => visibilityOf(app) === 'pending').map(summary) };
  });
  service.route('POST', '/api/gallery/review/:id', (ctx) => {
    operator(ctx);
    const app = appOf(store, ctx.params.id);
    if (visibilityOf(app) !== 'pending') throw new HttpError(409, 'This app is not waiting for review.');
    const decision = (ctx.json() ?? {}).decision;
    if (decision !== 'approve' && decision !== 'reject') throw new HttpError(400, 'decision is approve or reject');
    app.visibility = decision === 'approve' ? 'public' : 'private';
    store.saveIndex();
    return summary(app);
  });
}
