// A file's stored frames, still sealed, for the history view to open on the device.
import { HttpError, type DevService } from '../server.ts';
import { relayOf } from '../relay/relay.ts';
import { scopeStoreOf } from './scopes.ts';

function count(value: string | null, name: string): number | undefined {
  if (value === null || value === '') return undefined;
  const n = Number(value);
  if (!Number.isSafeInteger(n) || n < 0) throw new HttpError(400, `Invalid ${name}`);
  return n;
}

export function registerHistory(service: DevService): void {
  service.route('GET', '/api/workspaces/:id/history/:fileId', (ctx) => {
    const workspace = service.memberWorkspace(ctx.user().id, ctx.params.id);
    const fromSeq = count(ctx.url.searchParams.get('fromSeq'), 'fromSeq') ?? 0;
    const limit = count(ctx.url.searchParams.get('limit'), 'limit') || Infinity;
    const visible = scopeStoreOf(service).mayReceive(workspace.id, ctx.user().id, ctx.params.fileId);
    const frames = visible ? relayOf(service).store.history(workspace.id, ctx.params.fileId, fromSeq, limit) : [];
    return {
      frames: frames.map((f) => ({ seq: f.seq, at: f.at, kind: f.kind, blob: Buffer.from(f.ciphertext).toString('base64') })),
    };
  });
}
