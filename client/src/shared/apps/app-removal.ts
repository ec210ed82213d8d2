// The two destructive operations on an app's files. Each deletes one file
// after another through the facade and stops at the first failure.
import type { WorkspaceFiles } from '../files/workspace-files.ts';
import { appFolderPath, isValidAppName } from './app-names.ts';
import { appDataPrefix } from './app-scope.ts';
import { metaPathsUnder, type MetaHub } from './installed-apps.ts';
import { badFolderText } from './install-plan.ts';

function checkedApp(app: string): string {
  if (!isValidAppName(app)) throw new Error(badFolderText(app));
  return app;
}

/** Removes the record, every version's code and the draft's data; the data stays unless asked. */
export async function deleteApp(files: WorkspaceFiles, hub: MetaHub, app: string, alsoData: boolean): Promise<void> {
  const dataFolder = appDataPrefix(checkedApp(app));
  for (const path of metaPathsUnder(hub, appFolderPath(app))) {
    if (!alsoData && path.startsWith(dataFolder)) continue;
    await files.deleteFile(path);
  }
}

export async function resetAppData(files: WorkspaceFiles, hub: MetaHub, app: string): Promise<void> {
  for (const path of metaPathsUnder(hub, appDataPrefix(checkedApp(app)))) await files.deleteFile(path);
}
