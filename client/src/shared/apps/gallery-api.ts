// The gallery requests the apps platform makes, as one interface: the web
// client passes the service client, the agent tools and tests their own.
import { serviceApi } from '../api/serviceApi.ts';
import type { IconSpec } from './app-record.ts';

/** What a fork installs: the files of one gallery version by hash, and its listing fields. */
export interface InstallManifest {
  id: string;
  handle: string;
  slug: string;
  version: string;
  files: Record<string, string>;
  displayName?: string;
  extensions?: string[];
  icon?: IconSpec;
  color?: string;
  hosts?: string[];
}

export interface PublishBody {
  manifest: Record<string, unknown>;
  assets: Record<string, string>;
  workspaceId: string;
  expectId?: string;
}

export interface GalleryApi {
  galleryInstallManifest(galleryId: string, version?: string): Promise<InstallManifest>;
  galleryBlob(hash: string): Promise<Response>;
  galleryRecordFork(galleryId: string, workspaceId: string): Promise<unknown>;
  galleryRecordForkRemoved(galleryId: string, workspaceId: string): Promise<unknown>;
  galleryPublish(body: PublishBody): Promise<{ id: string; version: string }>;
  galleryUnlistVersion(galleryId: string, version: string): Promise<unknown>;
  galleryVersions(galleryIds: string[]): Promise<{ versions: Record<string, string> }>;
  gallerySource(galleryId: string, version?: string): Promise<{ files: Record<string, string> }>;
}

export const serviceGalleryApi: GalleryApi = serviceApi as unknown as GalleryApi;
