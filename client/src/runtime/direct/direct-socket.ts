// Direct mode's relay socket with its reconnect schedule: 1 s, then 1.5 times
// longer after each scheduling, never more than 30 s; an open resets it.

export const SOCKET_FAILED_TEXT = 'WebSocket connection failed';
export const RECONNECT_FIRST_MS = 1000;
export const RECONNECT_MAX_MS = 30_000;
const RECONNECT_GROWTH = 1.5;

export function socketUrl(opts: { wsUrl?: string; serverUrl: string; workspaceId: string; token?: string }): string {
  if (opts.wsUrl) return opts.wsUrl;
  const base = opts.serverUrl.replace(/^http/, 'ws').replace(/\/+$/, '');
  const query = opts.token ? `?token=${encodeURIComponent(opts.token)}` : '';
  return `${base}/sync/${encodeURIComponent(opts.workspaceId)}${query}`;
}

export interface SocketEvents {
  opened(): void;
  message(bytes: Uint8Array): void;
  closed(wasOpen: boolean): void;
  /** A scheduled reconnect failed to open. */
  reconnectFailed(): void;
}

export class DirectSocket {
  #socket: WebSocket | null = null;
  #delay: number;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #closeAsked = false;
  /** The waits of every reconnect scheduled so far, for tests. */
  readonly scheduledWaits: number[] = [];

  readonly #url: string;

  readonly #events: SocketEvents;

  readonly #Socket: typeof WebSocket;


  constructor(url: string, events: SocketEvents, Socket: typeof WebSocket, private readonly firstMs = RECONNECT_FIRST_MS, private readonly maxMs = RECONNECT_MAX_MS, ) {

    this.#url = url;

    this.#events = events;

    this.#Socket = Socket;
    this.#delay = firstMs;
  }

  get isOpen(): boolean {
    return this.#socket?.readyState === 1;
  }

  open(): Promise<void> {
    this.#closeAsked = false;
    return new Promise((resolve, reject) => {
      let wasOpen = false;
      const socket = new this.#Socket(this.#url);
      socket.binaryType = 'arraybuffer';
      this.#socket = socket;
      socket.onopen = () => {
        wasOpen = true;
        this.#delay = this.firstMs;
        this.#events.opened();
        resolve();
      };
      socket.onerror = () => {
        if (!wasOpen) reject(new Error(SOCKET_FAILED_TEXT));
      };
      socket.onmessage = (event: MessageEvent) => {
        if (event.data instanceof ArrayBuffer) this.#events.message(new Uint8Array(event.data));
      };
      socket.onclose = () => {
        if (this.#socket === socket) this.#socket = null;
        if (!wasOpen) reject(new Error(SOCKET_FAILED_TEXT));
        this.#events.closed(wasOpen);
        if (!this.#closeAsked) this.scheduleReconnect();
      };
    });
  }

  send(bytes: Uint8Array): void {
    if (this.isOpen) this.#socket!.send(bytes);
  }

  scheduleReconnect(): void {
    if (this.#timer !== null || this.#closeAsked) return;
    const wait = Math.min(this.#delay, this.maxMs);
    this.scheduledWaits.push(wait);
    this.#delay = Math.min(this.#delay * RECONNECT_GROWTH, this.maxMs);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.open().catch(() => {
        this.#events.reconnectFailed();
        this.scheduleReconnect();
      });
    }, wait);
  }

  close(): void {
    this.#closeAsked = true;
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    this.#socket?.close();
    this.#socket = null;
  }
}
