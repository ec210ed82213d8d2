// The brokered transport: frames and remote calls as window messages to the
// shell that framed the app.
import {
  MSG_RPC, MSG_RPC_RESULT, MSG_SYNC_FRAME, toBytes, type RpcMethod,
} from '../shared/frame-protocol/index.ts';
import { onParentMessage, postToParent, type PageEnv } from './page/page-env.ts';

export const NO_PARENT_TEXT = 'broker transport has no parent window';
export const RPC_FAILED_TEXT = 'broker rpc failed';

interface Pending {
  resolve: (result: unknown) => void;
  reject: (error: Error) => void;
}

export class BrokerChannel {
  #rpcSeq = 0;
  readonly #pending = new Map<number, Pending>();
  #stopListening: (() => void) | null = null;

  constructor(private readonly env: PageEnv, private readonly onFrame: (bytes: Uint8Array) => void) {}

  open(): void {
    if (!this.env.parent) throw new Error(NO_PARENT_TEXT);
    if (this.#stopListening) return;
    this.#stopListening = onParentMessage(this.env, (message) => {
      if (message.type === MSG_SYNC_FRAME) {
        const bytes = toBytes(message.data);
        if (bytes) this.onFrame(bytes);
      } else if (message.type === MSG_RPC_RESULT && typeof message.id === 'number') {
        this.#settle(message.id, message);
      }
    });
  }

  send(frame: Uint8Array): void {
    postToParent(this.env, { type: MSG_SYNC_FRAME, data: frame });
  }

  /** Waits for the answer without a time limit: the shell answers every call once. */
  call(method: RpcMethod, path: string, data?: ArrayBuffer): Promise<unknown> {
    const id = ++this.#rpcSeq;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject });
      const message: Record<string, unknown> = { type: MSG_RPC, id, method, path };
      if (data !== undefined) message.data = data;
      postToParent(this.env, message);
    });
  }

  #settle(id: number, message: Record<string, unknown>): void {
    const call = this.#pending.get(id);
    if (!call) return;
    this.#pending.delete(id);
    if (message.ok) call.resolve(message.result);
    else call.reject(new Error(typeof message.error === 'string' && message.error ? message.error : RPC_FAILED_TEXT));
  }
}
