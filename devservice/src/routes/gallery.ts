// The gallery as the client uses it: a workspace publishes saved versions of
// an app under its handle, anyone signed in forks them by their files' hashes,
// and a version can be taken out again. Bytes are kept once per SHA-256. With
// a data folder the gallery lives in <dir>/gallery: an index file and one file
// per blob, written as they change.
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { HttpError, RawReply, type DevService, type RequestContext, type Workspace } from '../server.ts';
import { registerGalleryListings } from './gallery-listings.ts';

const SLUG = /^[a-z0-9][a-z0-9-]*$/;
export const SEMVER = /^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?$/;
const SHA256 = /^[0-9a-f]{64}$/;
const GALLERY_ID = /^g_[0-9a-f]{12}$/;
export const MAX_PUBLISH_BYTES = 15 * 1024 * 1024;
const MAX_HOSTS = 16;
const MAX_FILES = 2000;
export const TEXT_FILE = /\.(html?|m?js|css|json|jsonl|txt|md|svg|csv|ya?ml|xml)$/i;

export interface GalleryVersion {
  version: string;
  files: Record<string, string>;
  manifest: Record<string, unknown>;
  sizeBytes: number;
  publishedAt: string;
}

export interface GalleryApp {
  id: string;
  workspaceId: string;
  handle: string;
  slug: string;
  versions: GalleryVersion[];
  forks: string[];
  createdAt: string;
  updatedAt: string;
  /** Missing on apps published before listings existed: those are private. */
  visibility?: Visibility;
  /** User ids that starred the app. */
  stars?: string[];
  /** "handle/slug" paths the app had before a transfer; they resolve until taken. */
  formerPaths?: string[];
  /**
   * Every version number the app ever held, unlisted ones too, with the
   * fingerprint of its files: a number once given out never names other bytes.
   */
  heldVersions?: Record<string, string>;
}

export type Visibility = 'private' | 'pending' | 'public';

interface GalleryIndex {
  handles: Record<string, string>;
  apps: GalleryApp[];
}

export function compareSemver(a: string, b: string): number {
  const x = a.split('-', 1)[0].split('.').map(Number);
  const y = b.split('-', 1)[0].split('.').map(Number);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

function isSafePath(rel: string): boolean {
  if (rel === '' || rel.startsWith('/') || rel.includes('\\') || /[\u0000-\u001f\u007f]/.test(rel)) return false;
  return rel.split('/').every((s) => s !== '' && s !== '.' && s !== '..');
}

/** A canonical https:// or wss:// origin, as the client writes them. */
function isCanonicalOrigin(value: unknown): boolean {
  if (typeof value !== 'string') return false;
  try {
    const url = new URL(value);
    return (url.protocol === 'https:' || url.protocol === 'wss:') && url.origin === value && !url.hostname.includes('*');
  } catch {
    return false;
  }
}

/** The code a publish refusal carries when the number was given out before with other bytes. */
export const VERSION_TAKEN = 'version_taken';

/** One text for a version's files, path by path. */
function filesFingerprint(files: Record<string, string>): string {
  return createHash('sha256').update(JSON.stringify(Object.entries(files).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)))).digest('hex');
}

function hashFiles(assets: Map<string, Buffer>): Record<string, string> {
  const files: Record<string, string> = {};
  for (const [rel, bytes] of assets) files[rel] = createHash('sha256').update(bytes).digest('hex');
  return files;
}

/** The numbers an app held: those recorded, and (for an app stored before they were) those it lists now. */
function heldVersionsOf(app: GalleryApp): Record<string, string> {
  const held = { ...app.heldVersions };
  for (const v of app.versions) held[v.version] ??= filesFingerprint(v.files);
  return held;
}

export class GalleryStore {
  private handles = new Map<string, string>();
  private apps = new Map<string, GalleryApp>();
  private blobs = new Map<string, Buffer>();
  private dir: string | null = null;

  /** Keeps the gallery in `<dir>/gallery`, loading what is there. */
  keepIn(dir: string): void {
    this.dir = join(dir, 'gallery');
    mkdirSync(join(this.dir, 'blobs'), { recursive: true, mode: 0o700 });
    try {
      const index = JSON.parse(readFileSync(join(this.dir, 'index.json'), 'utf8')) as GalleryIndex;
      for (const [workspaceId, handle] of Object.entries(index.handles ?? {})) this.handles.set(workspaceId, handle);
      for (const app of index.apps ?? []) this.apps.set(app.id, app);
    } catch (err) {
      if ((err as NodeJS.ErrnoException).code !== 'ENOENT') throw err;
    }
    for (const hash of readdirSync(join(this.dir, 'blobs'))) {
      if (SHA256.test(hash)) this.blobs.set(hash, readFileSync(join(this.dir, 'blobs', hash)));
    }
  }

  saveIndex(): void {
    if (!this.dir) return;
    const index: GalleryIndex = { handles: Object.fromEntries(this.handles), apps: [...this.apps.values()] };
    const target = join(this.dir, 'index.json');
    const temp = `${target}.${process.pid}.tmp`;
    writeFileSync(temp, JSON.stringify(index, null, 2), { mode: 0o600 });
    renameSync(temp, target);
  }

  handleOf(workspaceId: string): string | null {
    return this.handles.get(workspaceId) ?? null;
  }

  setHandle(workspaceId: string, handle: string): void {
    for (const [other, taken] of this.handles) {
      if (taken === handle && other !== workspaceId) throw new HttpError(409, `The handle @${handle} is taken.`);
    }
    this.handles.set(workspaceId, handle);
    this.saveIndex();
  }

  app(id: string): GalleryApp | null {
    return this.apps.get(id) ?? null;
  }

  /** The app at this path now, else the one that had it before a move. */
  byPath(handle: string, slug: string): GalleryApp | null {
    return this.atPath(handle, slug) ?? this.formerlyAt(handle, slug);
  }

  atPath(handle: string, slug: string): GalleryApp | null {
    for (const app of this.apps.values()) if (app.handle === handle && app.slug === slug) return app;
    return null;
  }

  private formerlyAt(handle: string, slug: string): GalleryApp | null {
    for (const app of this.apps.values()) if (app.formerPaths?.includes(`${handle}/${slug}`)) return app;
    return null;
  }

  allApps(): GalleryApp[] {
    return [...this.apps.values()];
  }

  /** Removes an app with every version, and the bytes no other app uses. */
  remove(app: GalleryApp): void {
    this.apps.delete(app.id);
    this.dropUnusedBlobs(app.versions.flatMap((v) => Object.values(v.files)));
    this.saveIndex();
  }

  /** Adds a version made here (a listing revision) from bytes by path. */
  addVersion(app: GalleryApp, version: string, manifest: Record<string, unknown>, assets: Map<string, Buffer>): void {
    const files = hashFiles(assets);
    const held = heldVersionsOf(app)[version];
    if (held !== undefined && held !== filesFingerprint(files)) {
      throw new HttpError(409, `v${version} was in the gallery before with other contents; publish a new version number.`, VERSION_TAKEN);
    }
    let sizeBytes = 0;
    for (const [rel, bytes] of assets) {
      this.putBlob(files[rel], bytes);
      sizeBytes += bytes.length;
    }
    const now = new Date().toISOString();
    app.heldVersions = { ...heldVersionsOf(app), [version]: filesFingerprint(files) };
    app.versions.push({ version, files, manifest, sizeBytes, publishedAt: now });
    app.updatedAt = now;
    this.saveIndex();
  }

  blob(hash: string): Buffer | null {
    return this.blobs.get(hash) ?? null;
  }

  /** Replaces a stored blob's bytes as they are, for tests of a gallery that serves bad bytes. */
  tamperBlob(hash: string, bytes: Buffer): void {
    this.blobs.set(hash, bytes);
  }

  private putBlob(hash: string, bytes: Buffer): void {
    if (this.blobs.has(hash)) return;
    this.blobs.set(hash, bytes);
    if (this.dir) writeFileSync(join(this.dir, 'blobs', hash), bytes, { mode: 0o600 });
  }

  private dropUnusedBlobs(hashes: Iterable<string>): void {
    const used = new Set<string>();
    for (const app of this.apps.values()) for (const v of app.versions) for (const h of Object.values(v.files)) used.add(h);
    for (const hash of hashes) {
      if (used.has(hash)) continue;
      this.blobs.delete(hash);
      if (this.dir) rmSync(join(this.dir, 'blobs', hash), { force: true });
    }
  }

  publish(workspaceId: string, handle: string, manifest: Record<string, unknown>, assets: Map<string, Buffer>, expectId: string | null): GalleryApp {
    const slug = manifest.name as string;
    const version = manifest.version as string;
    let app = this.atPath(handle, slug);
    if (app && app.workspaceId !== workspaceId) throw new HttpError(403, `@${handle}/${slug} belongs to another workspace.`);
    if (expectId !== null && app?.id !== expectId) throw new HttpError(409, `This workspace published that app as another gallery app (${expectId}).`);
    if (app) {
      const newest = latest(app);
      if (app.versions.some((v) => v.version === version)) throw new HttpError(409, `v${version} is already in the gallery.`);
      if (newest && compareSemver(version, newest.version) <= 0) throw new HttpError(409, `The gallery is on v${newest.version}; publish a newer version.`);
    }
    if (!app) {
      // A new app at a path takes it over from one that moved away.
      const moved = this.formerlyAt(handle, slug);
      if (moved) moved.formerPaths = moved.formerPaths?.filter((p) => p !== `${handle}/${slug}`);
      const now = new Date().toISOString();
      app = { id: `g_${randomBytes(6).toString('hex')}`, workspaceId, handle, slug, versions: [], forks: [], createdAt: now, updatedAt: now, visibility: 'private' };
      this.apps.set(app.id, app);
    }
    this.addVersion(app, version, manifest, assets);
    return app;
  }

  unlist(app: GalleryApp, version: string): void {
    const found = app.versions.find((v) => v.version === version);
    if (!found) throw new HttpError(404, `v${version} is not in the gallery.`);
    if (app.versions.length === 1) throw new HttpError(409, 'The only published version cannot be unlisted; delete the app instead.');
    app.heldVersions = heldVersionsOf(app);
    app.versions = app.versions.filter((v) => v !== found);
    app.updatedAt = new Date().toISOString();
    this.dropUnusedBlobs(Object.values(found.files));
    this.saveIndex();
  }

  recordFork(app: GalleryApp, workspaceId: string, present: boolean): void {
    const forks = new Set(app.forks);
    if (present) forks.add(workspaceId);
    else forks.delete(workspaceId);
    app.forks = [...forks];
    this.saveIndex();
  }
}

export function galleryStoreOf(service: DevService): GalleryStore {
  return service.area('gallery', () => new GalleryStore());
}

/** The newest published version by number. */
export function latest(app: GalleryApp): GalleryVersion | null {
  return [...app.versions].sort((a, b) => compareSemver(b.version, a.version))[0] ?? null;
}

function versionOf(app: GalleryApp, requested: string | null): GalleryVersion {
  const found = requested ? app.versions.find((v) => v.version === requested) : latest(app);
  if (!found) throw new HttpError(404, requested ? `v${requested} is not in the gallery.` : 'This app has no published version.');
  return found;
}

export function appOf(store: GalleryStore, id: string): GalleryApp {
  const app = GALLERY_ID.test(id) ? store.app(id) : null;
  if (!app) throw new HttpError(404, 'Gallery app not found');
  return app;
}

export function stringField(manifest: Record<string, unknown>, key: string): string | undefined {
  return typeof manifest[key] === 'string' ? (manifest[key] as string) : undefined;
}

function installManifest(app: GalleryApp, v: GalleryVersion) {
  const m = v.manifest;
  return {
    id: app.id, handle: app.handle, slug: app.slug, version: v.version, files: v.files,
    displayName: stringField(m, 'displayName') ?? app.slug,
    extensions: Array.isArray(m.extensions) ? m.extensions : [],
    icon: m.icon ?? null, color: stringField(m, 'color') ?? null,
    hosts: Array.isArray(m.hosts) ? m.hosts : [],
  };
}

export function detail(store: GalleryStore, app: GalleryApp, userId: string | null = null) {
  const current = latest(app) as GalleryVersion;
  const m = current.manifest;
  return {
    ...installManifest(app, current),
    blurb: stringField(m, 'blurb') ?? '', tags: Array.isArray(m.tags) ? m.tags : [], repository: stringField(m, 'repository') ?? null,
    currentVersion: current.version, forkCount: app.forks.length, starCount: app.stars?.length ?? 0,
    starred: userId !== null && (app.stars ?? []).includes(userId), visibility: app.visibility ?? 'private',
    versions: [...app.versions].sort((a, b) => compareSemver(b.version, a.version)).map((v) => ({ version: v.version, sizeBytes: v.sizeBytes })),
    files: Object.entries(current.files).map(([path, hash]) => ({
      path, sizeBytes: store.blob(hash)?.length ?? 0, binary: !TEXT_FILE.test(path),
    })),
    singleFile: Object.keys(current.files).length === 1 && 'index.html' in current.files,
    createdAt: app.createdAt, updatedAt: app.updatedAt,
  };
}

export function ownedWorkspace(service: DevService, ctx: RequestContext, workspaceId: unknown): Workspace {
  if (typeof workspaceId !== 'string' || workspaceId === '') throw new HttpError(400, 'workspaceId is required');
  const user = ctx.user();
  const workspace = service.memberWorkspace(user.id, workspaceId);
  if (workspace.ownerId !== user.id) throw new HttpError(403, 'Only workspace admins can publish its apps.');
  return workspace;
}

export function checkManifest(manifest: unknown): Record<string, unknown> {
  if (typeof manifest !== 'object' || manifest === null || Array.isArray(manifest)) throw new HttpError(400, 'manifest must be an object');
  const m = manifest as Record<string, unknown>;
  if (typeof m.name !== 'string' || !SLUG.test(m.name)) throw new HttpError(400, 'Manifest "name" must be lowercase alphanumeric with hyphens.');
  if (typeof m.version !== 'string' || !SEMVER.test(m.version)) throw new HttpError(400, 'Manifest "version" must be valid semver (e.g. 1.0.0).');
  if (m.hosts !== undefined) {
    if (!Array.isArray(m.hosts) || m.hosts.length > MAX_HOSTS || !m.hosts.every(isCanonicalOrigin)) {
      throw new HttpError(400, `hosts must be a list of at most ${MAX_HOSTS} https:// or wss:// origins`);
    }
  }
  return m;
}

function decodeAssets(assets: unknown): Map<string, Buffer> {
  if (typeof assets !== 'object' || assets === null || Array.isArray(assets)) throw new HttpError(400, 'assets must be an object of path to base64');
  const entries = Object.entries(assets as Record<string, unknown>);
  if (entries.length === 0) throw new HttpError(400, 'assets must not be empty');
  if (entries.length > MAX_FILES) throw new HttpError(400, `assets lists more than ${MAX_FILES} files`);
  const out = new Map<string, Buffer>();
  let total = 0;
  for (const [rel, text] of entries) {
    if (!isSafePath(rel)) throw new HttpError(400, `Unsafe asset path: ${JSON.stringify(rel)}`);
    if (typeof text !== 'string' || !/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 !== 0) {
      throw new HttpError(400, `Asset ${rel} is not base64`);
    }
    const bytes = Buffer.from(text, 'base64');
    total += bytes.length;
    if (total > MAX_PUBLISH_BYTES) throw new HttpError(413, 'App exceeds 15MB size limit');
    out.set(rel, bytes);
  }
  if (!out.has('index.html')) throw new HttpError(400, 'assets must include index.html');
  return out;
}

export function registerGallery(service: DevService): void {
  const store = galleryStoreOf(service);

  service.route('POST', '/api/workspaces/:id/slug', (ctx) => {
    const workspace = ownedWorkspace(service, ctx, ctx.params.id);
    const slug = (ctx.json() ?? {}).slug;
    if (typeof slug !== 'string' || !SLUG.test(slug) || slug.length > 40) throw new HttpError(400, 'A handle is lowercase letters, digits and dashes.');
    store.setHandle(workspace.id, slug);
    return { id: workspace.id, slug };
  });

  service.route('POST', '/api/gallery/publish', (ctx) => {
    const body = ctx.json() ?? {};
    const workspace = ownedWorkspace(service, ctx, body.workspaceId);
    const handle = store.handleOf(workspace.id);
    if (!handle) throw new HttpError(400, 'Publishing needs a workspace handle.');
    const manifest = checkManifest(body.manifest);
    const assets = decodeAssets(body.assets);
    if (body.expectId !== undefined && typeof body.expectId !== 'string') throw new HttpError(400, 'expectId must be a gallery id');
    const app = store.publish(workspace.id, handle, manifest, assets, body.expectId ?? null);
    return { id: app.id, version: manifest.version };
  });

  service.route('GET', '/api/gallery/versions', (ctx) => {
    ctx.user();
    const ids = (ctx.url.searchParams.get('ids') ?? '').split(',').filter(Boolean);
    const versions: Record<string, string> = {};
    for (const id of ids.slice(0, 500)) {
      const app = store.app(id);
      const newest = app ? latest(app) : null;
      if (newest) versions[id] = newest.version;
    }
    return { versions };
  });

  service.route('GET', '/api/gallery/by-path/:handle/:slug', (ctx) => {
    const user = ctx.user();
    const app = store.byPath(ctx.params.handle, ctx.params.slug);
    if (!app) throw new HttpError(404, 'Gallery app not found');
    return detail(store, app, user.id);
  });

  service.route('GET', '/api/gallery/apps/:id', (ctx) => {
    return detail(store, appOf(store, ctx.params.id), ctx.user().id);
  });

  service.route('GET', '/api/gallery/apps/:id/install-manifest', (ctx) => {
    ctx.user();
    const app = appOf(store, ctx.params.id);
    return installManifest(app, versionOf(app, ctx.url.searchParams.get('v')));
  });

  service.route('GET', '/api/gallery/apps/:id/source', (ctx) => {
    ctx.user();
    const app = appOf(store, ctx.params.id);
    const v = versionOf(app, ctx.url.searchParams.get('v'));
    const files: Record<string, string> = {};
    for (const [rel, hash] of Object.entries(v.files)) {
      const bytes = store.blob(hash);
      if (bytes && TEXT_FILE.test(rel)) files[rel] = bytes.toString('utf8');
    }
    return { files };
  });

  service.route('DELETE', '/api/gallery/apps/:id/versions/:version', (ctx) => {
    const app = appOf(store, ctx.params.id);
    ownedWorkspace(service, ctx, app.workspaceId);
    store.unlist(app, ctx.params.version);
    return { ok: true };
  });

  // Content-addressed, so the hash is the only key needed.
  service.route('GET', '/api/gallery/blob/:hash', (ctx) => {
    const hash = ctx.params.hash;
    if (!SHA256.test(hash)) throw new HttpError(400, 'Invalid blob hash');
    const bytes = store.blob(hash);
    if (!bytes) throw new HttpError(404, 'Blob not found');
    return new RawReply(200, bytes, { 'content-type': 'application/octet-stream', 'content-length': String(bytes.length) });
  });

  const forkRoute = (present: boolean) => (ctx: RequestContext) => {
    const app = appOf(store, ctx.params.id);
    const workspaceId = (ctx.json() ?? {}).workspaceId;
    if (typeof workspaceId !== 'string') throw new HttpError(400, 'workspaceId is required');
    service.memberWorkspace(ctx.user().id, workspaceId);
    store.recordFork(app, workspaceId, present);
    return { ok: true, forkCount: app.forks.length };
  };
  service.route('POST', '/api/gallery/apps/:id/forks', forkRoute(true));
  service.route('POST', '/api/gallery/apps/:id/forks/remove', forkRoute(false));
  registerGalleryListings(service, store);
}
