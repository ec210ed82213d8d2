// Acting as an agent seat straight against the service, with no desktop
// program running: the seat's own grant opens the workspace key, one headless
// hub carries every operation of the process, signed and sealed as the seat.
import { publicIdentity } from '../shared/crypto/identity.ts';
import { initCrypto } from '../shared/crypto/sodium.ts';
import type { AgentCredential } from '../shared/agents/agent-credential.ts';
import { globalSocketFactory, type SocketFactory, type SyncSocket } from '../web/sync/engine/socket.ts';
import { HeadlessHub, socketClosedText } from './headless-hub.ts';
import type { HubHttp } from './headless-files.ts';
import { makeHttp, type FetchLike } from './http.ts';
import { appUrl, runSeatOp, type WhoAmI } from './ops.ts';
import { fetchTrustedKeys, resolveSeatKey } from './seat-keys.ts';

export interface SeatSessionOptions {
  fetch?: FetchLike;
  /** The relay socket; the run time's own WebSocket by default. */
  connect?: SocketFactory;
  timeoutMs?: number;
}

/**
 * Reports a close that the hub did not ask for. The hub keeps its file list in
 * memory, so without this an operation that needs no round trip would still
 * answer after the service cut the seat off.
 */
function watchClose(socket: SyncSocket, onClose: (code: number, reason: string) => void): SyncSocket {
  let handler: SyncSocket['onclose'] = null;
  socket.onclose = (event) => {
    onClose(event.code, event.reason);
    handler?.(event);
  };
  return {
    get binaryType() { return socket.binaryType; },
    set binaryType(value) { socket.binaryType = value; },
    get readyState() { return socket.readyState; },
    send: (data) => socket.send(data),
    close: (code, reason) => socket.close(code, reason),
    get onopen() { return socket.onopen; },
    set onopen(value) { socket.onopen = value; },
    get onmessage() { return socket.onmessage; },
    set onmessage(value) { socket.onmessage = value; },
    get onerror() { return socket.onerror; },
    set onerror(value) { socket.onerror = value; },
    get onclose() { return handler; },
    set onclose(value) { handler = value; },
  };
}

export class SeatSession {
  readonly cred: AgentCredential;
  readonly http: HubHttp;
  private options: SeatSessionOptions;
  private opening: Promise<HeadlessHub> | null = null;
  private opened = false;
  private ending = false;
  private lost: string | null = null;

  constructor(cred: AgentCredential, options: SeatSessionOptions = {}) {
    this.cred = cred;
    this.options = options;
    this.http = makeHttp(cred.api, cred.token, options.fetch);
  }

  whoami(): WhoAmI {
    return { workspaceId: this.cred.workspaceId, api: this.cred.api, signPublicKey: publicIdentity(this.cred.identity).signPublicKey };
  }

  appUrl(name: string, version?: string): string {
    return appUrl(this.cred, name, version);
  }

  /** Opens the workspace once; calls made meanwhile share the opening, a failed one is tried again next time. */
  open(): Promise<HeadlessHub> {
    if (this.lost !== null) return Promise.reject(new Error(this.lost));
    if (!this.opening) {
      const opening = this.openHub();
      this.opening = opening;
      opening.then(() => { this.opened = true; }, () => { if (this.opening === opening) this.opening = null; });
    }
    return this.opening;
  }

  run(op: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return runSeatOp({ cred: this.cred, http: this.http, hub: () => this.open(), whoami: () => this.whoami() }, op, args);
  }

  /** Closes the hub if one is open, after its unacknowledged writes. */
  async end(): Promise<void> {
    const opening = this.opening;
    if (!opening) return;
    const hub = await opening.catch(() => null);
    this.ending = true;
    await hub?.close();
  }

  private socketFactory(): SocketFactory | undefined {
    const factory = this.options.connect ?? globalSocketFactory();
    if (!factory) return undefined;
    return (url) => watchClose(factory(url), (code, reason) => {
      if (this.opened && !this.ending && this.lost === null) this.lost = socketClosedText(code, reason);
    });
  }

  private async openHub(): Promise<HeadlessHub> {
    await initCrypto();
    const { workspaceId, identity, token } = this.cred;
    const { key, trusted } = await resolveSeatKey(this.http, workspaceId, identity);
    return HeadlessHub.open({
      http: this.http,
      workspaceId,
      socketToken: token,
      key,
      author: identity,
      trustedSignKeys: trusted,
      refreshTrustedKeys: () => fetchTrustedKeys(this.http, workspaceId),
      connect: this.socketFactory(),
      ...(this.options.timeoutMs !== undefined ? { timeoutMs: this.options.timeoutMs } : {}),
    });
  }
}
