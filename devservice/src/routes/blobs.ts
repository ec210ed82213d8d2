// Encrypted blobs: the service hands out short-lived storage URLs (no bearer
// needed on them), checks each upload against its x-qv-sha256 header, and
// serves the ciphertext that was last recorded for a file id. It only ever
// sees ciphertext.
import { createHash, randomBytes } from 'node:crypto';
import { HttpError, RawReply, type DevService, type RequestContext } from '../server.ts';
import { scopeStoreOf } from './scopes.ts';

// 100 MiB of plaintext in 1 MiB chunks, plus the stream's magic, header and per-chunk tags.
export const MAX_BLOB_CIPHER_BYTES = 28 + 104_857_600 + 17 * 100;
const URL_LIFETIME_MS = 15 * 60 * 1000;

export interface BlobRecord {
  workspaceId: string;
  fileId: string;
  blobs: StoredBlob[];
  recorded: string | null;
}

export interface StoredBlob {
  hash: string;
  bytes: Buffer;
}

interface Ticket {
  workspaceId: string;
  fileId: string;
  /** Download tickets name the version they serve. */
  hash?: string;
  expires: number;
}

export class BlobStore {
  /** "<workspace>\n<fileId>" -> uploaded versions by hash. */
  private uploads = new Map<string, Map<string, StoredBlob>>();
  /** "<workspace>\n<fileId>" -> the recorded hash. */
  private recorded = new Map<string, string>();
  private uploadTickets = new Map<string, Ticket>();
  private downloadTickets = new Map<string, Ticket>();
  now: () => number = () => Date.now();
  /** Grows with every stored change, so a saver can tell when there is something to write. */
  version = 0;

  private key(workspaceId: string, fileId: string): string {
    return `${workspaceId}\n${fileId}`;
  }

  issue(kind: 'upload' | 'download', ticket: Omit<Ticket, 'expires'>): string {
    const token = randomBytes(24).toString('base64url');
    (kind === 'upload' ? this.uploadTickets : this.downloadTickets).set(token, { ...ticket, expires: this.now() + URL_LIFETIME_MS });
    return token;
  }

  ticket(kind: 'upload' | 'download', token: string): Ticket | null {
    const map = kind === 'upload' ? this.uploadTickets : this.downloadTickets;
    const ticket = map.get(token);
    if (!ticket) return null;
    if (ticket.expires < this.now()) {
      map.delete(token);
      return null;
    }
    return ticket;
  }

  put(workspaceId: string, fileId: string, bytes: Buffer, hash: string): void {
    const key = this.key(workspaceId, fileId);
    let versions = this.uploads.get(key);
    if (!versions) this.uploads.set(key, (versions = new Map()));
    versions.set(hash, { hash, bytes });
    this.version++;
  }

  uploaded(workspaceId: string, fileId: string, hash: string): StoredBlob | null {
    return this.uploads.get(this.key(workspaceId, fileId))?.get(hash) ?? null;
  }

  record(workspaceId: string, fileId: string, hash: string): void {
    this.recorded.set(this.key(workspaceId, fileId), hash);
    this.version++;
  }

  current(workspaceId: string, fileId: string): StoredBlob | null {
    const hash = this.recorded.get(this.key(workspaceId, fileId));
    return hash ? this.uploaded(workspaceId, fileId, hash) : null;
  }

  delete(workspaceId: string, fileId: string): boolean {
    const key = this.key(workspaceId, fileId);
    const had = this.uploads.delete(key);
    const gone = this.recorded.delete(key) || had;
    if (gone) this.version++;
    return gone;
  }

  /** Every file's blob versions, and the recorded one. */
  records(): BlobRecord[] {
    return [...this.uploads].map(([key, versions]) => {
      const cut = key.indexOf('\n');
      return { workspaceId: key.slice(0, cut), fileId: key.slice(cut + 1), blobs: [...versions.values()], recorded: this.recorded.get(key) ?? null };
    });
  }

  restore(record: BlobRecord): void {
    for (const blob of record.blobs) this.put(record.workspaceId, record.fileId, blob.bytes, blob.hash);
    if (record.recorded) this.record(record.workspaceId, record.fileId, record.recorded);
  }
}

export function blobStoreOf(service: DevService): BlobStore {
  return service.area('blobs', () => new BlobStore());
}

function fileIdParam(ctx: RequestContext): string {
  const fileId = ctx.url.searchParams.get('path') ?? '';
  if (!fileId || fileId.startsWith('\0') || fileId.length > 200) throw new HttpError(400, 'Invalid path');
  return fileId;
}

export function registerBlobs(service: DevService): void {
  const store = blobStoreOf(service);
  // Writing a blob is refused outside a locked scope, as the relay refuses its frames.
  const checkMayWrite = (workspaceId: string, userId: string, fileId: string) => {
    if (!scopeStoreOf(service).mayReceive(workspaceId, userId, fileId)) {
      throw new HttpError(403, 'This file belongs to an app you have no access to');
    }
  };

  service.route('POST', '/api/workspaces/:id/upload-url', (ctx) => {
    const workspace = service.memberWorkspace(ctx.user().id, ctx.params.id);
    const fileId = fileIdParam(ctx);
    checkMayWrite(workspace.id, ctx.user().id, fileId);
    const token = store.issue('upload', { workspaceId: workspace.id, fileId });
    return { uploadUrl: `${service.url}/storage/upload/${token}` };
  });

  service.route('PUT', '/storage/upload/:token', (ctx) => {
    const ticket = store.ticket('upload', ctx.params.token);
    if (!ticket) throw new HttpError(403, 'Upload URL is invalid or expired');
    if (ctx.body.length > MAX_BLOB_CIPHER_BYTES) throw new HttpError(413, 'Blob is too large');
    const claimed = String(ctx.req.headers['x-qv-sha256'] ?? '');
    if (!/^[0-9a-f]{64}$/.test(claimed)) throw new HttpError(400, 'Missing or malformed x-qv-sha256');
    const actual = createHash('sha256').update(ctx.body).digest('hex');
    if (actual !== claimed) throw new HttpError(400, 'x-qv-sha256 does not match the body');
    store.put(ticket.workspaceId, ticket.fileId, Buffer.from(ctx.body), actual);
    return { ok: true };
  });

  service.route('POST', '/api/workspaces/:id/blobs/record', (ctx) => {
    const workspace = service.memberWorkspace(ctx.user().id, ctx.params.id);
    const body = ctx.json<{ path?: unknown; hash?: unknown; sizeBytes?: unknown }>() ?? {};
    if (typeof body.path !== 'string' || !body.path || typeof body.hash !== 'string') throw new HttpError(400, 'path and hash are required');
    checkMayWrite(workspace.id, ctx.user().id, body.path);
    const blob = store.uploaded(workspace.id, body.path, body.hash);
    if (!blob) throw new HttpError(404, 'Blob not uploaded');
    if (body.sizeBytes !== blob.bytes.length) throw new HttpError(400, 'sizeBytes does not match the upload');
    store.record(workspace.id, body.path, body.hash);
    return { ok: true };
  });

  service.route('POST', '/api/workspaces/:id/download-url', (ctx) => {
    const workspace = service.memberWorkspace(ctx.user().id, ctx.params.id);
    const fileId = fileIdParam(ctx);
    // Outside a locked scope the blob is answered as absent, as the relay does.
    const blob = scopeStoreOf(service).mayReceive(workspace.id, ctx.user().id, fileId) ? store.current(workspace.id, fileId) : null;
    if (!blob) throw new HttpError(404, 'Blob not found');
    const token = store.issue('download', { workspaceId: workspace.id, fileId, hash: blob.hash });
    return { downloadUrl: `${service.url}/storage/download/${token}` };
  });

  service.route('GET', '/storage/download/:token', (ctx) => {
    const ticket = store.ticket('download', ctx.params.token);
    if (!ticket) throw new HttpError(403, 'Download URL is invalid or expired');
    const blob = store.uploaded(ticket.workspaceId, ticket.fileId, ticket.hash ?? '');
    if (!blob) throw new HttpError(404, 'Blob not found');
    return new RawReply(200, blob.bytes, {
      'content-type': 'application/octet-stream',
      'content-length': String(blob.bytes.length),
    });
  });
}
