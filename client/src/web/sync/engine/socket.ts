// The little of a WebSocket the sync clients use, so tests and Node can hand
// in their own implementation.
export const SOCKET_OPEN = 1;

export interface SyncSocket {
  binaryType: string;
  readonly readyState: number;
  send(data: Uint8Array | string): void;
  close(code?: number, reason?: string): void;
  onopen: ((event: unknown) => void) | null;
  onclose: ((event: { code: number; reason: string }) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
}

export type SocketFactory = (url: string) => SyncSocket;

/** The run time's own WebSocket, or null where there is none. */
export function globalSocketFactory(): SocketFactory | null {
  const Impl = (globalThis as { WebSocket?: new (url: string) => SyncSocket }).WebSocket;
  return Impl ? (url) => new Impl(url) : null;
}

/** Binary payloads as bytes, text as text; anything else is null. */
export function messageData(data: unknown): Uint8Array | string | null {
  if (typeof data === 'string') return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return null;
}
