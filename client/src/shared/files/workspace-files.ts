// The per-path file facade every screen, broker and agent tool reads and
// writes a workspace through. The web client's hosts and the agent tools'
// headless hub each offer one; code that only needs files depends on this.

export interface WorkspaceFiles {
  /** The text, or empty when there is none. */
  readFile(path: string): Promise<string>;
  writeFile(path: string, text: string): Promise<void>;
  /**
   * The whole text set in one transaction. For records that must never be
   * merged: two replacements made at once stay whole, side by side.
   */
  replaceFile(path: string, text: string): Promise<void>;
  deleteFile(path: string): Promise<void>;
  renameFile(from: string, to: string): Promise<void>;
  /** Null when the blob is not on this device (or cannot be read). */
  readBlob(path: string): Promise<Uint8Array | null>;
  writeBlob(path: string, data: Uint8Array | Blob): Promise<void>;
  /** The SHA-256 (lowercase hex) of the bytes stored at a blob path, as its entry records it; null when none is. */
  storedBlobHash(path: string): Promise<string | null>;
}
