// The gallery screens' requests, listing states and the small text rules of
// the listing editor.
import { serviceApi } from '../../../shared/api/serviceApi.ts';
import type { IconSpec } from '../../../shared/apps/app-record.ts';
import type { GalleryApi } from '../../../shared/apps/gallery-api.ts';

export type Visibility = 'private' | 'pending' | 'public';
export type GallerySort = 'forks' | 'stars' | 'recent';

export interface GallerySummary {
  id: string;
  handle: string;
  slug: string;
  displayName: string;
  blurb?: string;
  icon?: IconSpec | null;
  color?: string | null;
  tags?: string[];
  hosts?: string[];
  starCount?: number;
  forkCount?: number;
  currentVersion?: string | null;
  visibility?: string;
  starred?: boolean;
}

export interface GalleryDetailData extends GallerySummary {
  readme?: string | null;
  versions?: { version: string; sizeBytes: number }[];
  files?: { path: string; sizeBytes: number; binary: boolean }[];
  createdAt?: string;
  updatedAt?: string;
  repository?: string | null;
  singleFile?: boolean;
}

export interface BrowseOptions {
  q?: string;
  sort?: GallerySort;
  tag?: string;
  limit?: number;
  includeMine?: boolean;
}

export interface GalleryScreensApi extends GalleryApi {
  galleryBrowse(opts: BrowseOptions): Promise<{ apps: GallerySummary[] }>;
  galleryTags(): Promise<{ tags: string[] }>;
  galleryDetail(id: string): Promise<GalleryDetailData>;
  galleryStar(id: string, starred: boolean): Promise<unknown>;
  galleryLaunch(id: string, version?: string): Promise<{ frameSrc: string }>;
  galleryMine(): Promise<{ apps: GallerySummary[] }>;
  galleryUpdateApp(id: string, fields: { visibility: Visibility }): Promise<unknown>;
  galleryTransferApp(id: string, fields: { workspaceId: string }): Promise<unknown>;
  galleryDeleteApp(id: string): Promise<unknown>;
  galleryRevise(id: string, overrides: Record<string, unknown>): Promise<{ id: string; version: string }>;
}

export const serviceGalleryScreensApi = serviceApi as unknown as GalleryScreensApi;

export const VISIBILITY_TEXTS: Record<Visibility, { chip: string; description: string }> = {
  private: { chip: 'Private', description: 'In your gallery only. Fork it from there into any of your workspaces.' },
  pending: { chip: 'Pending review', description: 'Waiting on review before it lists publicly. You can fork it meanwhile.' },
  public: { chip: 'Public', description: 'Listed in the gallery; anyone can fork it.' },
};

export function visibilityOf(value: unknown): Visibility {
  return value === 'pending' || value === 'public' ? value : 'private';
}

export function normalizeTag(text: string): string {
  return text.trim().toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 24);
}

/** The tags typed before a blank or comma, normalised, without empty or repeated ones. */
export function addTags(current: readonly string[], text: string): string[] {
  const out = [...current];
  for (const part of text.split(/[\s,]+/)) {
    const tag = normalizeTag(part);
    if (tag && !out.includes(tag)) out.push(tag);
  }
  return out;
}

export function bumpPatch(version: string): string {
  const match = /^(\d+)\.(\d+)\.(\d+)/.exec(version);
  return match ? `${match[1]}.${match[2]}.${Number(match[3]) + 1}` : version;
}

export function hostsBadge(hosts: readonly string[] | undefined, label: (h: string) => string): string {
  const list = hosts ?? [];
  return list.length === 0 ? 'no network' : list.length === 1 ? label(list[0]) : `${list.length} hosts`;
}

/** The error text of a failed request without a leading "<status>: ". */
export function withoutStatus(text: string): string {
  return text.replace(/^\d{3}:\s*/, '');
}
