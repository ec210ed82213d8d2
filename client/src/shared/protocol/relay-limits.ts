// Limits shared by both sync clients and the relay. The relay enforces the
// stored-frame ceiling; clients keep every socket message below the frame size.

/** Largest binary message on the relay socket (900 KiB). */
export const MAX_E2EE_FRAME_BYTES = 921_600;
/** Largest frame the relay stores, and the ceiling of one reassembled incoming frame. */
export const MAX_E2EE_STORED_BYTES = 16 * 1024 * 1024;
/** Bytes of incomplete incoming CHUNK runs one receiver holds. */
export const MAX_E2EE_TRANSFER_BUFFER_BYTES = MAX_E2EE_STORED_BYTES + 8 * 1024 * 1024;
/** The relay's storage row size. */
export const MAX_E2EE_ROW_BYTES = 512 * 1024;
/** Delta bytes after which the relay asks a client for a snapshot. */
export const E2EE_SNAPSHOT_BYTES_THRESHOLD = 8 * 1024 * 1024;
/** Days of stored frames the service keeps for file history. */
export const SYNC_HISTORY_RETENTION_DAYS = 14;

/** Room reserved in a CHUNK message for its type and fields. */
export const CHUNK_HEADER_BUDGET = 512;
/** Payload of one CHUNK, and the largest ciphertext sent as a single SUBMIT. */
export const E2EE_CHUNK_PAYLOAD_BYTES = MAX_E2EE_FRAME_BYTES - CHUNK_HEADER_BUDGET;
