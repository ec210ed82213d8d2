// The relay's limits. Kept apart from the client's copy on purpose: the relay
// is the other side of the wire and must not share a bug with it.
export const MAX_FRAME_MESSAGE_BYTES = 921_600;
export const CHUNK_PAYLOAD_BYTES = MAX_FRAME_MESSAGE_BYTES - 512;
export const MAX_STORED_FRAME_BYTES = 16 * 1024 * 1024;
export const TRANSFER_BUFFER_BYTES = MAX_STORED_FRAME_BYTES + 8 * 1024 * 1024;
export const SNAPSHOT_THRESHOLD_BYTES = 8 * 1024 * 1024;
export const HISTORY_RETENTION_DAYS = 14;
