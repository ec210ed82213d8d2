// The operations an agent seat carries out on its one workspace. Arguments are
// checked before the workspace is opened, so a bad call costs no connection.
// Every path goes through the agent path check; the app operations write
// `_qvApps/<app>/` only through the apps platform's own functions and checks.
import { resolve } from 'node:path';
import { skippedWarning } from './headless-files.ts';
import type { AppManifest } from '../shared/apps/app-manifest.ts';
import { readVersionAssets, retitledIndex } from '../shared/apps/app-doors.ts';
import { DRAFT_VERSION, isValidSemver } from '../shared/apps/app-names.ts';
import { appActiveHosts, draftEntry, savedVersions, versionSizes, type AppRecord } from '../shared/apps/app-record.ts';
import {
  createApp, diffDraft, discardDraft, nextVersionFor, openDraft, pushDraft, saveDraftAsVersion,
} from '../shared/apps/draft-assets.ts';
import type { InstallManifest } from '../shared/apps/gallery-api.ts';
import { forkFromManifest } from '../shared/apps/gallery-fork.ts';
import { installAppFromAssets } from '../shared/apps/install-plan.ts';
import { loadAppRecord, loadInstalledApps, recordPaths } from '../shared/apps/installed-apps.ts';
import { assertSafePath, isReservedPath } from '../shared/agents/agent-paths.ts';
import type { AgentCredential } from '../shared/agents/agent-credential.ts';
import type { ListedEntry } from '../shared/files/workspace-meta.ts';
import { readAppDir } from './app-dir.ts';
import type { HubHttp } from './headless-files.ts';
import type { HeadlessHub } from './headless-hub.ts';
import { jsonBody } from './http.ts';

export const RESERVED_WRITE = 'reserved path (app code / install record): use `qv app draft push <app> <dir>`';
export const RESERVED = 'reserved path';
const APP_NAME = /^[a-z0-9][a-z0-9.-]*$/;
const GALLERY_PATH = /^@?([^/\s]+)\/([^/\s]+)$/;

export interface WhoAmI {
  workspaceId: string;
  api: string;
  signPublicKey: string;
}

/** What an operation may use of its session. */
export interface SeatOpContext {
  cred: AgentCredential;
  http: HubHttp;
  /** Opens the workspace on first use; later calls share the one hub. */
  hub(): Promise<HeadlessHub>;
  whoami(): WhoAmI;
}

type Args = Record<string, unknown>;

function nonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

export function assertAppName(value: unknown): string {
  if (!nonEmptyText(value)) throw new Error('app name required');
  if (!APP_NAME.test(value)) throw new Error(`"${value}" is not an app name (lowercase letters, digits, dots, hyphens)`);
  return value;
}

export function appUrl(cred: Pick<AgentCredential, 'api' | 'workspaceId'>, name: string, version?: string): string {
  const base = `${cred.api}/w/${cred.workspaceId}/app/${encodeURIComponent(name)}`;
  return version ? `${base}?v=${encodeURIComponent(version)}` : base;
}

function noAppHere(name: string): string {
  return `No app called "${name}" in this workspace.`;
}

// ---- workspace rows ------------------------------------------------------------

interface WorkspaceRow {
  id: string;
  name: string;
  handle?: string;
  attached: boolean;
}

async function workspaceRows(ctx: SeatOpContext): Promise<WorkspaceRow[]> {
  const body = await ctx.http.json<any>('/api/workspaces');
  const rows: any[] = Array.isArray(body) ? body : Array.isArray(body?.workspaces) ? body.workspaces : [];
  return rows.map((row) => ({
    id: String(row.id),
    name: nonEmptyText(row.name) ? row.name : 'Workspace',
    ...(nonEmptyText(row.slug) ? { handle: row.slug } : {}),
    attached: row.id === ctx.cred.workspaceId,
  }));
}

// ---- app summaries ---------------------------------------------------------------

function draftSummary(record: AppRecord, sizes: Record<string, number>): { files: number; sizeBytes: number } | undefined {
  const draft = draftEntry(record);
  return draft ? { files: Object.keys(draft.files).length, sizeBytes: sizes[DRAFT_VERSION] ?? 0 } : undefined;
}

function galleryName(record: AppRecord): string | undefined {
  return record.publishedAs ? `@${record.publishedAs.handle}/${record.publishedAs.slug}` : undefined;
}

function appSummary(record: AppRecord, listing: readonly ListedEntry[]) {
  const sizes = versionSizes(record.name, listing);
  const draft = draftSummary(record, sizes);
  return {
    name: record.name,
    displayName: record.displayName || record.name,
    opens: record.version,
    versions: savedVersions(record),
    ...(draft ? { draft } : {}),
    sizeBytes: Object.values(sizes).reduce((sum, n) => sum + n, 0),
    hosts: appActiveHosts(record),
    ...(record.publishedAs ? { gallery: galleryName(record), galleryVersions: record.publishedAs.versions } : {}),
    ...(record.galleryId ? { forkedFrom: record.galleryId } : {}),
  };
}

async function recordHere(hub: HeadlessHub, name: string): Promise<AppRecord> {
  const record = await loadAppRecord(hub.files, name);
  if (!record) throw new Error(noAppHere(name));
  return record;
}

// ---- forks -----------------------------------------------------------------------

async function galleryFork(ctx: SeatOpContext, handle: string, slug: string, args: Args) {
  const as = args.as !== undefined ? assertAppName(args.as) : undefined;
  const version = nonEmptyText(args.version) ? args.version : undefined;
  const hub = await ctx.hub();
  const app = await ctx.http.json<{ id: string }>(`/api/gallery/by-path/${encodeURIComponent(handle)}/${encodeURIComponent(slug)}`);
  const query = version ? `?v=${encodeURIComponent(version)}` : '';
  const info = await ctx.http.json<InstallManifest>(`/api/gallery/apps/${encodeURIComponent(app.id)}/install-manifest${query}`);
  // A publisher whose handle changed still lands on the copy already here.
  const existing = (await loadInstalledApps(hub.meta, hub.files)).find((a) => a.galleryId === info.id)?.name;
  const readBlob = async (hash: string) => {
    const res = await ctx.http.fetch(`/api/gallery/blob/${encodeURIComponent(hash)}`);
    if (!res.ok) throw new Error(`Gallery blob ${hash} failed (${res.status})`);
    return new Uint8Array(await res.arrayBuffer());
  };
  const result = await forkFromManifest(hub.files, info, readBlob, { installName: as ?? existing });
  await hub.flush();
  await ctx.http.json(`/api/gallery/apps/${encodeURIComponent(info.id)}/forks`, jsonBody({ workspaceId: ctx.cred.workspaceId })).catch(() => {});
  return { name: result.name, version: result.version, from: `@${handle}/${slug}`, url: appUrl(ctx.cred, result.name) };
}

async function localFork(ctx: SeatOpContext, from: string, args: Args) {
  const sourceName = assertAppName(from);
  const copyName = assertAppName(args.as);
  const hub = await ctx.hub();
  const source = await recordHere(hub, sourceName);
  const version = source.version;
  if (version === DRAFT_VERSION) {
    throw new Error(`${sourceName} has no saved version yet. Save one first, because a copy of a draft would be a copy of work in progress.`);
  }
  const hosts = appActiveHosts(source, version);
  const manifest: AppManifest = {
    name: copyName, version, displayName: source.displayName || copyName, ...(hosts.length > 0 ? { hosts } : {}),
  };
  // The copy's data stays behind: a copy is a new app.
  const assets = retitledIndex(await readVersionAssets(hub.files, source, version), manifest);
  const result = await installAppFromAssets(hub.files, manifest, assets, { installName: copyName });
  await hub.flush();
  return { name: result.name, version: result.version, from: sourceName, url: appUrl(ctx.cred, result.name) };
}

// ---- the table ---------------------------------------------------------------------

type Op = (ctx: SeatOpContext, args: Args) => Promise<unknown>;

const OPS: Record<string, Op> = {
  async workspaces(ctx) {
    return { workspaces: await workspaceRows(ctx) };
  },

  async status(ctx) {
    const hub = await ctx.hub();
    const row = (await workspaceRows(ctx)).find((w) => w.attached);
    return {
      workspaceId: ctx.cred.workspaceId,
      name: row?.name ?? 'Workspace',
      ...(row?.handle ? { handle: row.handle } : {}),
      fileCount: hub.listPaths().length,
      seat: ctx.whoami(),
    };
  },

  async list(ctx) {
    const hub = await ctx.hub();
    return { workspace: ctx.cred.workspaceId, paths: hub.listPaths() };
  },

  async read(ctx, args) {
    const path = assertSafePath(args.path);
    const hub = await ctx.hub();
    const { content, skipped } = await hub.files.readChecked(path);
    return skipped.length > 0 ? { path, content, warning: skippedWarning(path, skipped) } : { path, content };
  },

  async write(ctx, args) {
    const path = assertSafePath(args.path);
    if (isReservedPath(path)) throw new Error(RESERVED_WRITE);
    if (typeof args.content !== 'string') throw new Error('content (string) required');
    const hub = await ctx.hub();
    await hub.files.writeFile(path, args.content);
    return { path };
  },

  async rm(ctx, args) {
    const path = assertSafePath(args.path);
    if (isReservedPath(path)) throw new Error(RESERVED);
    const hub = await ctx.hub();
    await hub.files.deleteFile(path);
    return { path };
  },

  async mv(ctx, args) {
    const from = assertSafePath(args.from);
    const to = assertSafePath(args.to);
    if (isReservedPath(from) || isReservedPath(to)) throw new Error(RESERVED);
    // A rename onto itself is nothing to do, and opens nothing.
    if (from === to) return { from, to };
    const hub = await ctx.hub();
    await hub.files.renameFile(from, to);
    return { from, to };
  },

  async 'app-ls'(ctx) {
    const hub = await ctx.hub();
    const listing = hub.listFiles();
    const apps = [];
    for (const path of recordPaths(hub.meta).sort()) {
      const record = await loadAppRecord(hub.files, path.split('/')[1]);
      if (record) apps.push(appSummary(record, listing));
    }
    return { workspace: ctx.cred.workspaceId, apps };
  },

  async 'app-create'(ctx, args) {
    const name = assertAppName(args.name);
    const displayName = typeof args.displayName === 'string' ? args.displayName : undefined;
    const hub = await ctx.hub();
    await createApp(hub.files, { name, displayName });
    await hub.flush();
    return { name, url: appUrl(ctx.cred, name) };
  },

  async 'app-draft-open'(ctx, args) {
    const name = assertAppName(args.name);
    const hub = await ctx.hub();
    const result = await openDraft(hub.files, { name, files: hub.listFiles(), copyData: args.noData !== true });
    await hub.flush();
    return { ...result, url: appUrl(ctx.cred, name, DRAFT_VERSION) };
  },

  async 'app-draft-push'(ctx, args) {
    const name = assertAppName(args.name);
    if (!nonEmptyText(args.dir)) throw new Error('dir (string) required');
    const { manifest, assets } = readAppDir(resolve(args.dir), { requireVersion: false });
    const hub = await ctx.hub();
    const result = await pushDraft(hub.files, { name, assets, manifest });
    await hub.flush();
    return { name, files: result.files, paths: [...assets.keys()].sort(), url: appUrl(ctx.cred, name, DRAFT_VERSION) };
  },

  async 'app-draft-ls'(ctx, args) {
    const name = assertAppName(args.name);
    const hub = await ctx.hub();
    const record = await recordHere(hub, name);
    const draft = draftEntry(record);
    if (!draft) throw new Error(`${name} has no draft open. Run \`qv app draft ${name}\`.`);
    return {
      name,
      files: Object.keys(draft.files).sort(),
      hosts: appActiveHosts(record, DRAFT_VERSION),
      sizeBytes: versionSizes(name, hub.listFiles())[DRAFT_VERSION] ?? 0,
      diff: diffDraft(record),
      url: appUrl(ctx.cred, name, DRAFT_VERSION),
    };
  },

  async 'app-draft-discard'(ctx, args) {
    const name = assertAppName(args.name);
    const hub = await ctx.hub();
    await discardDraft(hub.files, { name, files: hub.listFiles() });
    await hub.flush();
    return { name };
  },

  async 'app-save'(ctx, args) {
    const name = assertAppName(args.name);
    const hub = await ctx.hub();
    const record = await recordHere(hub, name);
    const version = nonEmptyText(args.version) ? args.version : nextVersionFor(record);
    if (!isValidSemver(version)) throw new Error(`"${version}" is not a version number`);
    await saveDraftAsVersion(hub.files, { name, version, files: hub.listFiles() });
    await hub.flush();
    return { name, version, url: appUrl(ctx.cred, name) };
  },

  async 'app-versions'(ctx, args) {
    const name = assertAppName(args.name);
    const hub = await ctx.hub();
    const record = await recordHere(hub, name);
    const sizes = versionSizes(name, hub.listFiles());
    const published = record.publishedAs?.versions ?? [];
    const draft = draftSummary(record, sizes);
    return {
      name,
      opens: record.version,
      ...(draft ? { draft } : {}),
      versions: savedVersions(record).map((version) => ({
        version,
        files: Object.keys(record.versions[version].files).length,
        sizeBytes: sizes[version] ?? 0,
        installedAt: record.versions[version].installedAt || '',
        hosts: appActiveHosts(record, version),
        published: published.includes(version),
        galleryCurrent: published[0] === version,
      })),
      ...(record.publishedAs ? { gallery: galleryName(record) } : {}),
    };
  },

  async 'app-fork'(ctx, args) {
    const from = typeof args.from === 'string' ? args.from.trim() : '';
    if (!from) throw new Error('what to fork is required: @handle/slug, or an app here');
    const gallery = GALLERY_PATH.exec(from);
    return gallery ? galleryFork(ctx, gallery[1], gallery[2], args) : localFork(ctx, from, args);
  },

  async 'app-url'(ctx, args) {
    const name = assertAppName(args.name);
    const version = nonEmptyText(args.version) ? args.version : undefined;
    return { name, url: appUrl(ctx.cred, name, version) };
  },
};

export function runSeatOp(ctx: SeatOpContext, op: string, args: Args = {}): Promise<unknown> {
  const run = Object.hasOwn(OPS, op) ? OPS[op] : undefined;
  if (!run) return Promise.reject(new Error(`unknown op: ${op}`));
  return run(ctx, args);
}
