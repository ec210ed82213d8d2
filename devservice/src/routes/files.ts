// Deleting a file by its id removes everything the service holds for it:
// the relay's stored frames (and so its history) and its blobs.
import { HttpError, type DevService } from '../server.ts';
import { relayOf } from '../relay/relay.ts';
import { blobStoreOf } from './blobs.ts';

export function registerFiles(service: DevService): void {
  service.route('DELETE', '/api/workspaces/:id/files/:fileId', (ctx) => {
    const workspace = service.memberWorkspace(ctx.user().id, ctx.params.id);
    const fileId = ctx.params.fileId;
    // The meta document is the file list itself, not a file.
    if (!fileId || fileId.startsWith('\0')) throw new HttpError(400, 'Invalid file id');
    const frames = relayOf(service).store.delete(workspace.id, fileId);
    const blobs = blobStoreOf(service).delete(workspace.id, fileId);
    return { ok: true, deleted: frames || blobs };
  });
}
