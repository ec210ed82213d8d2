// One version of a file as the history view sees it: a stored frame opened
// on this device.

export interface OpenedFrame {
  seq: number;
  /** When the relay stored it; missing on older frames. */
  at?: string | null;
  isSnapshot: boolean;
  /** The Yjs update bytes. */
  payload: Uint8Array;
  /** The signer's public signing key (base64), or null for unsigned legacy frames. */
  author: string | null;
}

export interface BlamedLine {
  text: string;
  author: string | null;
}

/** The shared text of a file document. */
export const CONTENT_KEY = 'content';
