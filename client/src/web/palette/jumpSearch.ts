// The palette's results: items of the current workspace scored against the
// query, the recent items for an empty query, and the row that creates a file.
import type { ListedEntry } from '../../shared/files/workspace-meta.ts';
import { isHiddenPath } from '../files/userFiles.ts';
import { lastSegment } from '../files/pathCheck.ts';
import { globalRecents } from './recents.ts';

export const RESULT_LIMIT = 40;

export interface PaletteItem {
  wsId: string;
  wsName: string;
  kind: 'file' | 'app';
  ref: string;
  label: string;
  hay: string;
  /** The label lower-cased once, not on every keystroke. */
  lowLabel: string;
}

export interface PaletteApp {
  name: string;
  displayName?: string | null;
}

export interface PaletteWorkspace {
  id: string;
  name: string;
}

export type ResultRow =
  | { type: 'file' | 'app'; label: string; detail?: string; wsName: string; fromCurrent: boolean; item: PaletteItem }
  | { type: 'workspace'; label: string; wsName: string; fromCurrent: boolean; workspace: PaletteWorkspace }
  | { type: 'create'; label: string; wsName: string; fromCurrent: true; path: string };

export function paletteItems(ws: PaletteWorkspace, files: readonly ListedEntry[], apps: readonly PaletteApp[]): PaletteItem[] {
  const items: PaletteItem[] = [];
  for (const entry of files) {
    if (isHiddenPath(entry.path)) continue;
    const label = lastSegment(entry.path);
    const lowLabel = label.toLowerCase();
    items.push({ wsId: ws.id, wsName: ws.name, kind: 'file', ref: entry.path, label, hay: `${lowLabel} ${entry.path.toLowerCase()}`, lowLabel });
  }
  for (const app of apps) {
    const label = app.displayName || app.name;
    const lowLabel = label.toLowerCase();
    items.push({ wsId: ws.id, wsName: ws.name, kind: 'app', ref: app.name, label, hay: `${lowLabel} ${app.name.toLowerCase()}`, lowLabel });
  }
  return items;
}

function itemRow(item: PaletteItem, currentId: string): ResultRow {
  return {
    type: item.kind, label: item.label, detail: item.kind === 'file' ? item.ref : undefined,
    wsName: item.wsName, fromCurrent: item.wsId === currentId, item,
  };
}

export function itemScore(item: PaletteItem, q: string, currentId: string): number {
  const label = item.lowLabel;
  let score: number;
  if (label === q) score = 100;
  else if (label.startsWith(q)) score = 80;
  else if (label.includes(q)) score = 60;
  else if (item.hay.includes(q)) score = 40;
  else return 0;
  if (item.wsId === currentId) score += 15;
  if (item.kind === 'app') score += 5;
  return score;
}

export function workspaceScore(name: string, q: string): number {
  const lower = name.toLowerCase();
  if (lower === q) return 95;
  if (lower.startsWith(q)) return 70;
  if (lower.includes(q)) return 45;
  return 0;
}

const EXTENSION = /\.[^./]+$/;

/** The path a create row would make of the typed text, or null when it offers none. */
export function createPath(input: string, items: readonly PaletteItem[]): string | null {
  const n = input.trim();
  if (n === '') return null;
  const path = EXTENSION.test(n) ? n : `${n}.md`;
  for (const item of items) {
    if (item.kind !== 'file') continue;
    if (item.ref === n || item.ref === path || item.label === n || item.label === path) return null;
  }
  return path;
}

export function paletteResults(
  input: string,
  items: readonly PaletteItem[],
  workspaces: readonly PaletteWorkspace[],
  currentId: string,
  canCreate: boolean,
): ResultRow[] {
  const q = input.trim().toLowerCase();
  if (q === '') {
    const rows: ResultRow[] = [];
    const byKey = new Map(items.map((item) => [`${item.wsId}\n${item.kind}:${item.ref}`, item]));
    for (const recent of globalRecents()) {
      const item = byKey.get(`${recent.wsId}\n${recent.id}`);
      if (item) rows.push(itemRow(item, currentId));
    }
    if (rows.length > 0) return rows;
    return items.filter((item) => item.kind === 'file').slice(0, 5).map((item) => itemRow(item, currentId));
  }
  // Scores take few values: buckets keep list order within a score (items
  // before workspaces) without sorting every match of a short query.
  const buckets = new Map<number, ResultRow[]>();
  const bucketOf = (score: number): ResultRow[] => {
    let bucket = buckets.get(score);
    if (!bucket) buckets.set(score, (bucket = []));
    return bucket;
  };
  for (const item of items) {
    const score = itemScore(item, q, currentId);
    if (score === 0) continue;
    const bucket = bucketOf(score);
    if (bucket.length < RESULT_LIMIT) bucket.push(itemRow(item, currentId));
  }
  for (const ws of workspaces) {
    const score = workspaceScore(ws.name, q);
    if (score === 0) continue;
    const bucket = bucketOf(score);
    if (bucket.length < RESULT_LIMIT) bucket.push({ type: 'workspace', label: ws.name, wsName: ws.name, fromCurrent: ws.id === currentId, workspace: ws });
  }
  const rows: ResultRow[] = [];
  for (const score of [...buckets.keys()].sort((a, b) => b - a)) {
    for (const row of buckets.get(score)!) {
      if (rows.length === RESULT_LIMIT) break;
      rows.push(row);
    }
  }
  const path = canCreate ? createPath(input, items) : null;
  if (path) rows.push({ type: 'create', label: `Create “${path}”`, wsName: '', fromCurrent: true, path });
  return rows;
}
