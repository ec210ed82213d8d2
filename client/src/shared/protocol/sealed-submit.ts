// A Yjs update or whole state sealed as a signed frame and packed into the
// messages that submit it.
import { e2eeSnapshotCipher, e2eeUpdateCipher } from '../crypto/frames.ts';
import type { Identity } from '../crypto/identity.ts';
import { e2eeSubmitMessages } from './chunked-transfer.ts';
import { E2EE_KIND_SNAPSHOT_SIGNED, E2EE_KIND_UPDATE_SIGNED } from './relay-messages.ts';

export function e2eeUpdateMessages(
  key: Uint8Array, wireId: string, update: Uint8Array, author: Identity, xferId: number,
): Uint8Array[] {
  return e2eeSubmitMessages(wireId, E2EE_KIND_UPDATE_SIGNED, e2eeUpdateCipher(key, wireId, update, author), xferId);
}

export function e2eeSnapshotMessages(
  key: Uint8Array, wireId: string, state: Uint8Array, author: Identity, xferId: number,
): Uint8Array[] {
  return e2eeSubmitMessages(wireId, E2EE_KIND_SNAPSHOT_SIGNED, e2eeSnapshotCipher(key, wireId, state, author), xferId);
}
