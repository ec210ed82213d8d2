// Splits one Yjs update into several, each at most a byte budget, so a large
// catch-up delta fits under the relay's stored-frame ceiling. The relay's
// limit applies to the reassembled frame, so sending one oversized frame in
// chunks would only be refused again. Receivers apply the pieces in any order:
// a piece whose structs depend on a later one waits in Yjs's pending set.
import * as Y from 'yjs';
import * as encoding from 'lib0/encoding';

type Struct = Y.Item | Y.GC | Y.Skip;

/** An update of consecutive structs of one client each, with an empty delete set. */
function encodeStructRuns(runs: Struct[][]): Uint8Array {
  const encoder = new Y.UpdateEncoderV1();
  encoding.writeVarUint(encoder.restEncoder, runs.length);
  for (const run of runs) {
    encoding.writeVarUint(encoder.restEncoder, run.length);
    encoder.writeClient(run[0].id.client);
    encoding.writeVarUint(encoder.restEncoder, run[0].id.clock);
    for (const struct of run) struct.write(encoder, 0);
  }
  encoding.writeVarUint(encoder.restEncoder, 0);
  return encoder.toUint8Array();
}

/** Bytes one struct takes in an update: the struct alone, with the run's header around it. */
function structBytes(struct: Struct): number {
  return encodeStructRuns([[struct]]).length;
}

/**
 * A struct cut into pieces that fit the budget where its content can be cut
 * (text, JSON, deleted ranges), the way Yjs splits an item at an offset: each
 * piece after the first names the one before it as its left origin.
 */
function cutToFit(struct: Struct, maxBytes: number): Struct[] {
  const out: Struct[] = [];
  let current = struct;
  for (;;) {
    const bytes = structBytes(current);
    if (bytes <= maxBytes || !(current instanceof Y.Item) || current.length < 2) break;
    const offset = Math.max(1, Math.min(current.length - 1, Math.floor((current.length * maxBytes * 0.9) / bytes)));
    const { client, clock } = current.id;
    const right = new Y.Item(
      Y.createID(client, clock + offset), null, Y.createID(client, clock + offset - 1), null, current.rightOrigin,
      current.parent, current.parentSub, current.content.splice(offset),
    );
    current.length = offset;
    out.push(current);
    current = right;
  }
  out.push(current);
  return out;
}

/**
 * The update itself when it fits; else pieces of at most maxBytes each (a
 * single struct larger than that forms a piece of its own), the delete set last.
 */
export function splitUpdate(update: Uint8Array, maxBytes: number): Uint8Array[] {
  if (update.length <= maxBytes) return [update];
  const { structs } = Y.decodeUpdate(update) as { structs: Struct[] };
  const pieces: Uint8Array[] = [];
  let runs: Struct[][] = [];
  let size = 0;
  const close = () => {
    if (runs.length > 0) pieces.push(encodeStructRuns(runs));
    runs = [];
    size = 0;
  };
  let previous: Struct | null = null;
  for (const struct of structs.flatMap((s) => cutToFit(s, maxBytes))) {
    const bytes = structBytes(struct);
    if (size > 0 && size + bytes > maxBytes) {
      close();
      previous = null;
    }
    const last = runs.at(-1);
    const continues = previous && last && previous.id.client === struct.id.client && previous.id.clock + previous.length === struct.id.clock;
    if (continues) last!.push(struct);
    else runs.push([struct]);
    size += bytes;
    previous = struct;
  }
  close();
  // Only the delete set: everything the update holds is already known to this state vector.
  const deletes = Y.diffUpdate(update, Y.encodeStateVectorFromUpdate(update));
  if (Y.decodeUpdate(deletes).ds.clients.size > 0) pieces.push(deletes);
  return pieces;
}
