// Grouping a file's pending updates into frames below the socket's size cap.
import * as Y from 'yjs';
import { MAX_E2EE_FRAME_BYTES } from '../../../shared/protocol/relay-limits.ts';

/** Room left for sealing and framing in one SUBMIT. */
export const BATCH_BYTE_CAP = MAX_E2EE_FRAME_BYTES - 32 * 1024;

/** Consecutive runs whose summed length stays within cap; an update is never split. */
export function groupUpdates(updates: Uint8Array[], cap = BATCH_BYTE_CAP): Uint8Array[][] {
  const groups: Uint8Array[][] = [];
  let current: Uint8Array[] = [];
  let bytes = 0;
  for (const update of updates) {
    if (current.length > 0 && bytes + update.length > cap) {
      groups.push(current);
      current = [];
      bytes = 0;
    }
    current.push(update);
    bytes += update.length;
  }
  if (current.length > 0) groups.push(current);
  return groups;
}

/** One update per group, merged when the group holds several. */
export function mergedBatches(updates: Uint8Array[], cap = BATCH_BYTE_CAP): Uint8Array[] {
  return groupUpdates(updates, cap).map((group) => (group.length === 1 ? group[0] : Y.mergeUpdates(group)));
}
