import { beforeAll, describe, expect, it } from 'vitest';
import { initCrypto } from '../crypto/sodium.ts';
import { randomKey } from '../crypto/primitives.ts';
import { generateIdentity, type Identity } from '../crypto/identity.ts';
import { e2eeSnapshotMessages, e2eeUpdateMessages } from './sealed-submit.ts';
import { E2EE_CHUNK_PAYLOAD_BYTES } from './relay-limits.ts';
import * as m from './relay-messages.ts';

const FRAME_OVERHEAD = 136;
let key: Uint8Array;
let author: Identity;

beforeAll(async () => {
  await initCrypto();
  key = randomKey();
  author = generateIdentity();
});

describe('sealed submissions', () => {
  it('seals an update as kind 2 and a state as kind 3, n + 136 bytes each', () => {
    const [update] = e2eeUpdateMessages(key, 'f', new Uint8Array(10), author, 1);
    expect(m.readE2eeSubmit(update)).toMatchObject({ fileId: 'f', kind: m.E2EE_KIND_UPDATE_SIGNED });
    expect(m.readE2eeSubmit(update).ciphertext.length).toBe(10 + FRAME_OVERHEAD);
    const [snapshot] = e2eeSnapshotMessages(key, 'f', new Uint8Array(3), author, 2);
    expect(m.readE2eeSubmit(snapshot)).toMatchObject({ kind: m.E2EE_KIND_SNAPSHOT_SIGNED });
  });

  it.each([
    [E2EE_CHUNK_PAYLOAD_BYTES - FRAME_OVERHEAD, [m.MSG_E2EE_SUBMIT]],
    [E2EE_CHUNK_PAYLOAD_BYTES - FRAME_OVERHEAD + 1, [m.MSG_E2EE_CHUNK, m.MSG_E2EE_CHUNK]],
  ])('an update of %i bytes goes as %j', (n, types) => {
    const messages = e2eeUpdateMessages(key, 'f', new Uint8Array(n), author, 7);
    expect(messages.map(m.readMessageType)).toEqual(types);
    if (types.length > 1) expect(messages.map((x) => m.readE2eeChunk(x).xferId)).toEqual([7, 7]);
  });
});
