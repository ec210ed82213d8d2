// What every apps screen is given: the workspace, its hub and file facade,
// and the gallery requests.
import type { RecordHub } from '../../shared/apps/installed-apps.ts';
import type { WorkspaceFiles } from '../../shared/files/workspace-files.ts';
import type { GalleryScreensApi } from './gallery/galleryTexts.ts';

export interface AppsWorkspace {
  id: string;
  name: string;
  role?: string | null;
  /** The workspace's gallery handle, when it has one. */
  slug?: string | null;
}

export interface AppsScreenProps {
  workspace: AppsWorkspace;
  hub: RecordHub;
  files: WorkspaceFiles;
  api: GalleryScreensApi;
  /** Runs inside the desktop program (its page policy and native services). */
  desktop: boolean;
  /** Opens a web address outside the program. */
  openExternal(url: string): void;
  /** The service's website, for gallery pages opened outside. */
  serviceUrl: string;
}

export function isWorkspaceAdmin(workspace: AppsWorkspace): boolean {
  return workspace.role === 'owner' || workspace.role === 'admin';
}
