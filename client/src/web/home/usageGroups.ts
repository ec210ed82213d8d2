// The service's usage rows named on this device: opaque ids mapped to paths
// through the workspace index, then grouped by what they belong to.

export interface UsageRow {
  fileId: string;
  sizeBytes: number;
  framesWritten: number;
  lastWriteAt: string | null;
}

export interface UsageFile extends UsageRow {
  path: string | null;
  displayName: string;
}

export interface UsageGroup {
  label: string;
  sizeBytes: number;
  framesWritten: number;
  lastWriteAt: string | null;
  files: UsageFile[];
}

const META_PREFIX = '\0meta:';

function labelOf(fileId: string, path: string | null): string {
  if (fileId.startsWith(META_PREFIX) || path?.startsWith(META_PREFIX)) return 'Workspace metadata';
  if (path === null) return 'Other / unmapped';
  const app = /^_qvApps\/([^/]+)\//.exec(path);
  return app ? `App · ${app[1]}` : 'Workspace files';
}

function displayNameOf(fileId: string, path: string | null): string {
  if (fileId.startsWith(META_PREFIX)) return 'workspace index';
  return path ?? `${fileId.slice(0, 8)}… (opaque)`;
}

const later = (a: string | null, b: string | null) => (a === null ? b : b === null ? a : Date.parse(b) > Date.parse(a) ? b : a);

export function usageRowsOf(reply: unknown): UsageRow[] {
  const rows = Array.isArray(reply) ? reply : (reply as { usage?: unknown })?.usage;
  if (!Array.isArray(rows)) return [];
  return rows
    .filter((r) => r && typeof r.fileId === 'string')
    .map((r) => ({ fileId: r.fileId, sizeBytes: Number(r.sizeBytes) || 0, framesWritten: Number(r.framesWritten) || 0, lastWriteAt: typeof r.lastWriteAt === 'string' ? r.lastWriteAt : null }));
}

export function groupUsage(rows: readonly UsageRow[], index: readonly { fileId: string; path: string }[]): UsageGroup[] {
  const paths = new Map(index.map((entry) => [entry.fileId, entry.path]));
  const groups = new Map<string, UsageGroup>();
  for (const row of rows) {
    const path = paths.get(row.fileId) ?? null;
    const label = labelOf(row.fileId, path);
    let group = groups.get(label);
    if (!group) groups.set(label, (group = { label, sizeBytes: 0, framesWritten: 0, lastWriteAt: null, files: [] }));
    group.sizeBytes += row.sizeBytes;
    group.framesWritten += row.framesWritten;
    group.lastWriteAt = later(group.lastWriteAt, row.lastWriteAt);
    group.files.push({ ...row, path, displayName: displayNameOf(row.fileId, path) });
  }
  const out = [...groups.values()];
  for (const group of out) group.files.sort((a, b) => b.framesWritten - a.framesWritten);
  return out.sort((a, b) => b.framesWritten - a.framesWritten);
}
