// Direct mode's relay socket with its reconnect schedule: 1 s, then 1.5 times
// longer after each scheduling, never more than 30 s; an open resets it.
import { toBytes } from '../../shared/frame-protocol/index.ts';
import type { StartOptions } from '../start-options.ts';
import { trimSlash } from './direct-rest.ts';

export const SOCKET_FAILED_TEXT = 'WebSocket connection failed';
export const RECONNECT_FIRST_MS = 1000;
export const RECONNECT_MAX_MS = 30_000;
const RECONNECT_GROWTH = 1.5;

export function socketUrl({ wsUrl, serverUrl, workspaceId = '', token }: StartOptions): string {
  if (wsUrl) return wsUrl;
  const query = token ? `?token=${encodeURIComponent(token)}` : '';
  return `${trimSlash(serverUrl.replace(/^http/, 'ws'))}/sync/${encodeURIComponent(workspaceId)}${query}`;
}

export interface SocketEvents {
  opened(): void;
  message(bytes: Uint8Array): void;
  closed(wasOpen: boolean): void;
  /** A scheduled reconnect failed to open. */
  reconnectFailed(): void;
}

export type DirectSocket = ReturnType<typeof directSocket>;

export function directSocket(url: string, events: SocketEvents) {
  let socket: WebSocket | null = null;
  let delay = RECONNECT_FIRST_MS;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let closeAsked = false;

  /** At most one reconnect waits at a time, and none after close(). */
  function scheduleReconnect(): void {
    if (timer || closeAsked) return;
    timer = setTimeout(() => {
      timer = undefined;
      open().catch(() => {
        events.reconnectFailed();
        scheduleReconnect();
      });
    }, delay);
    delay = Math.min(delay * RECONNECT_GROWTH, RECONNECT_MAX_MS);
  }

  function open(): Promise<void> {
    closeAsked = false;
    return new Promise((resolve, reject) => {
      let wasOpen = false;
      // Once open, the promise is settled and a later failure does not touch it.
      const failed = () => reject(new Error(SOCKET_FAILED_TEXT));
      const current = (socket = new WebSocket(url));
      current.binaryType = 'arraybuffer';
      current.onopen = () => {
        wasOpen = true;
        delay = RECONNECT_FIRST_MS;
        events.opened();
        resolve();
      };
      current.onerror = failed;
      current.onmessage = (event: MessageEvent) => {
        const bytes = toBytes(event.data);
        if (bytes) events.message(bytes);
      };
      current.onclose = () => {
        if (socket === current) socket = null;
        failed();
        events.closed(wasOpen);
        scheduleReconnect();
      };
    });
  }

  return {
    open,
    send(bytes: Uint8Array): void {
      if (socket?.readyState === 1) socket.send(bytes);
    },
    close(): void {
      closeAsked = true;
      clearTimeout(timer);
      timer = undefined;
      // Its close event lets go of it; until then it is closing and sends nothing.
      socket?.close();
    },
  };
}
