// When a path comes to name another file, or loses its entry, what of the
// old document must move on so no typed text is lost, and what must stay
// behind so nothing arrives twice.
import * as Y from 'yjs';
import { FILE_CONTENT_KEY, fileMetaMap } from '../../../shared/files/workspace-meta.ts';

/** The meta map item a path's entry lives in, as "client:clock"; null when the path has no entry. */
export function entryItemOf(meta: Y.Doc, path: string): string | null {
  const item = fileMetaMap(meta)._map.get(path);
  return item && !item.deleted ? `${item.id.client}:${item.id.clock}` : null;
}

function parseItemId(text: string): Y.ID | null {
  const match = /^(\d+):(\d+)$/.exec(text);
  return match ? Y.createID(Number(match[1]), Number(match[2])) : null;
}

function holds(item: Y.Item, id: Y.ID): boolean {
  return item.id.client === id.client && id.clock >= item.id.clock && id.clock < item.id.clock + item.length;
}

/**
 * True when the path's current entry was set by someone who had seen the
 * given earlier entry: a delete and re-create, or a deliberate overwrite. A
 * create made without seeing it (two devices creating the same path at once)
 * is false: the earlier entry merely lost the race for the key.
 */
export function replacedKnowingly(meta: Y.Doc, path: string, earlier: string): boolean {
  const target = parseItemId(earlier);
  const current = fileMetaMap(meta)._map.get(path);
  if (!target || !current) return true;
  // Every item ever set under this key sits in one list ending at the current one.
  const items: Y.Item[] = [];
  for (let item: Y.Item | null = current; item; item = item.left as Y.Item | null) items.push(item);
  const seen = new Set<Y.Item>();
  for (let item: Y.Item | undefined = current; item && !seen.has(item); ) {
    if (holds(item, target)) return true;
    seen.add(item);
    const origin: Y.ID | null = item.origin;
    item = origin ? items.find((candidate) => holds(candidate, origin)) : undefined;
  }
  return false;
}

/** Separate runs typed in different places, so they do not run into each other. */
function joinRuns(runs: string[]): string {
  return runs.reduce((joined, run) => (joined === '' || joined.endsWith('\n') ? joined + run : `${joined}\n${run}`), '');
}

/**
 * The part of a file's document the relay is not known to hold, as an update
 * for another file's document. With nothing known, that is the whole state
 * (every item keeps its identity, so carrying it twice changes nothing).
 * Otherwise it is the text typed beyond the known state, in document order,
 * as fresh text: the known items belong to the old file and must not follow.
 * Null when there is nothing to carry.
 */
export function unknownToRelay(doc: Y.Doc, known: Uint8Array | null): Uint8Array | null {
  if (!known) {
    const whole = Y.encodeStateAsUpdate(doc);
    return doc.store.clients.size > 0 ? whole : null;
  }
  const sv = Y.decodeStateVector(known);
  const runs: string[] = [];
  let run = '';
  for (let item = doc.getText(FILE_CONTENT_KEY)._start; item; item = item.right) {
    if (item.deleted) continue;
    const knownUpTo = sv.get(item.id.client) ?? 0;
    const beyond = item.id.clock + item.length - knownUpTo;
    if (item.content instanceof Y.ContentString && beyond > 0) {
      // The known start of a merged item parts what came before from the rest.
      if (knownUpTo > item.id.clock && run) {
        runs.push(run);
        run = '';
      }
      run += item.content.str.slice(Math.max(0, knownUpTo - item.id.clock));
    } else if (run) {
      runs.push(run);
      run = '';
    }
  }
  if (run) runs.push(run);
  if (runs.length === 0) return null;
  const fresh = new Y.Doc();
  fresh.getText(FILE_CONTENT_KEY).insert(0, joinRuns(runs));
  const update = Y.encodeStateAsUpdate(fresh);
  fresh.destroy();
  return update;
}

/**
 * The known state raised by a transaction that applied frames from the
 * relay: a client's items it added are on the relay when everything of that
 * client before them already was.
 */
export function raisedByRemote(known: Uint8Array, before: Map<number, number>, after: Map<number, number>): Uint8Array | null {
  const sv = Y.decodeStateVector(known);
  let raised = false;
  for (const [client, end] of after) {
    const start = before.get(client) ?? 0;
    const upTo = sv.get(client) ?? 0;
    if (end > start && upTo >= start && end > upTo) {
      sv.set(client, end);
      raised = true;
    }
  }
  return raised ? Y.encodeStateVector(sv) : null;
}
