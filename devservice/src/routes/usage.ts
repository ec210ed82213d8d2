// What a workspace stores on the relay, per opaque stream id: the service
// knows no names, only sizes, frame counts and times.
import type { DevService } from '../server.ts';
import { relayOf } from '../relay/relay.ts';

export interface UsageRow {
  fileId: string;
  sizeBytes: number;
  framesWritten: number;
  lastWriteAt: string | null;
}

export function workspaceUsage(service: DevService, workspaceId: string): UsageRow[] {
  return relayOf(service).store.records()
    .filter((record) => record.workspaceId === workspaceId && record.frames.length > 0)
    .map((record) => ({
      fileId: record.wire,
      sizeBytes: record.frames.reduce((sum, frame) => sum + frame.ciphertext.length, 0),
      framesWritten: record.frames.length,
      lastWriteAt: record.frames.at(-1)?.at ?? null,
    }));
}

export function registerUsage(service: DevService): void {
  service.route('GET', '/api/workspaces/:id/usage', (ctx) => {
    const user = ctx.user();
    const workspace = service.memberWorkspace(user.id, ctx.params.id);
    return { usage: workspaceUsage(service, workspace.id) };
  });
}
