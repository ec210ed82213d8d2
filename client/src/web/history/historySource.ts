// Loading a file's history: every stored frame, page by page, opened on this
// device; the author names from the key roster; and which versions may be
// shown and restored.
import { openStoredFrame } from '../../shared/crypto/frames.ts';
import { fromBase64 } from '../../shared/crypto/primitives.ts';
import type { OpenedFrame } from './frames.ts';

export interface StoredFrame {
  seq: number;
  at?: string | null;
  kind: number;
  blob: string;
}

export interface HistoryApi {
  getFileHistory(id: string, fileId: string, options?: { fromSeq?: number; limit?: number }): Promise<unknown>;
  listWorkspaceKeys(id: string): Promise<unknown>;
}

export const HISTORY_PAGE = 1000;

const SNAPSHOT_KINDS = new Set([1, 3]);

function framesOf(reply: unknown): StoredFrame[] {
  const frames = (reply as { frames?: unknown } | null)?.frames;
  return Array.isArray(frames) ? (frames as StoredFrame[]) : [];
}

/**
 * Every stored frame, in seq order. Pages until a page is short or brings no
 * new seq, so a service that ignores the paging parameters cannot loop.
 */
export async function fetchAllFrames(api: HistoryApi, workspaceId: string, fileId: string, pageSize = HISTORY_PAGE): Promise<StoredFrame[]> {
  const all: StoredFrame[] = [];
  let last = -1;
  for (;;) {
    const page = framesOf(await api.getFileHistory(workspaceId, fileId, { fromSeq: last + 1, limit: pageSize }));
    const fresh = page.filter((f) => typeof f.seq === 'number' && f.seq > last).sort((a, b) => a.seq - b.seq);
    all.push(...fresh);
    if (fresh.length > 0) last = fresh[fresh.length - 1].seq;
    if (page.length < pageSize || fresh.length === 0) return all;
  }
}

/** Signing key -> display name; a failed roster names no one. */
export async function authorNames(api: HistoryApi, workspaceId: string): Promise<Map<string, string>> {
  const names = new Map<string, string>();
  try {
    const reply = (await api.listWorkspaceKeys(workspaceId)) as { participants?: { signPublicKey?: string | null; name?: string | null }[] };
    for (const p of reply?.participants ?? []) if (p.signPublicKey) names.set(p.signPublicKey, p.name ?? '');
  } catch {
    // Every author then shows as unknown.
  }
  return names;
}

export interface OpenedHistory {
  frames: OpenedFrame[];
  /** Seqs of frames that did not open here (undecryptable, altered or unverifiable). */
  skipped: number[];
}

function openInto(out: OpenedHistory, frame: StoredFrame, key: Uint8Array, fileId: string): void {
  try {
    const opened = openStoredFrame(key, fileId, frame.kind, fromBase64(frame.blob));
    out.frames.push({ seq: frame.seq, at: frame.at ?? null, isSnapshot: SNAPSHOT_KINDS.has(frame.kind), payload: opened.payload, author: opened.signerPub });
  } catch {
    out.skipped.push(frame.seq);
  }
}

export function openFrames(stored: readonly StoredFrame[], key: Uint8Array, fileId: string): OpenedHistory {
  const out: OpenedHistory = { frames: [], skipped: [] };
  for (const frame of stored) openInto(out, frame, key, fileId);
  return out;
}

/**
 * The same, a slice of time at a time: each frame costs a decryption and a
 * signature check, and tens of thousands of them would hold the window.
 * `live` going false stops the work.
 */
export async function openFramesInSlices(
  stored: readonly StoredFrame[], key: Uint8Array, fileId: string, live: () => boolean = () => true, sliceMs = 12,
): Promise<OpenedHistory> {
  const out: OpenedHistory = { frames: [], skipped: [] };
  let until = performance.now() + sliceMs;
  for (let i = 0; i < stored.length && live(); i++) {
    openInto(out, stored[i], key, fileId);
    if ((i & 31) === 31 && performance.now() > until) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      until = performance.now() + sliceMs;
    }
  }
  return out;
}

export const UNREADABLE_BEFORE =
  'An earlier edit of this file could not be read on this device, so this version would be incomplete. It can’t be viewed or restored.';
export const MISSING_BEFORE =
  'Earlier edits of this file are no longer kept, so this version would be incomplete. It can’t be viewed or restored.';

/**
 * Why the version at seq may not be viewed or restored, or null when it may:
 * a skipped frame at or before it, or a replay that left updates waiting for
 * frames that are not there, would show a truncated text.
 */
export function versionRefusal(skipped: readonly number[], seq: number, replayIncomplete: boolean): string | null {
  if (skipped.some((s) => s <= seq)) return UNREADABLE_BEFORE;
  if (replayIncomplete) return MISSING_BEFORE;
  return null;
}
