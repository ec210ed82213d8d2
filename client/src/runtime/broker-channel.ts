// The brokered transport: frames and remote calls as window messages to the
// shell that framed the app.
import {
  MSG_RPC, MSG_RPC_RESULT, MSG_SYNC_FRAME, toBytes, type RpcMethod,
} from '../shared/frame-protocol/index.ts';
import { onParentMessage, postToParent, type PageEnv } from './page/page-env.ts';

export const RPC_FAILED_TEXT = 'broker rpc failed';

interface Pending {
  resolve: (result: unknown) => void;
  reject: (error: Error) => void;
}

export type BrokerChannel = ReturnType<typeof brokerChannel>;

/**
 * Listens from the start: the shell's first frames follow its configuration
 * at once. Only a framed page makes one, so there is always a parent to talk to.
 */
export function brokerChannel(env: PageEnv, onFrame: (bytes: Uint8Array) => void) {
  let lastCallId = 0;
  const pending = new Map<number, Pending>();

  onParentMessage(env, MSG_SYNC_FRAME, (message) => {
    const bytes = toBytes(message.data);
    if (bytes) onFrame(bytes);
  });
  onParentMessage(env, MSG_RPC_RESULT, (message) => {
    const call = pending.get(message.id as number);
    if (!call) return;
    pending.delete(message.id as number);
    if (message.ok) call.resolve(message.result);
    else call.reject(new Error((typeof message.error === 'string' && message.error) || RPC_FAILED_TEXT));
  });

  return {
    send(frame: Uint8Array): void {
      postToParent(env, { type: MSG_SYNC_FRAME, data: frame });
    },

    /** Waits for the answer without a time limit: the shell answers every call once. */
    call(method: RpcMethod, path: string, data?: ArrayBuffer): Promise<unknown> {
      const id = ++lastCallId;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        const message: Record<string, unknown> = { type: MSG_RPC, id, method, path };
        if (data !== undefined) message.data = data;
        postToParent(env, message);
      });
    },
  };
}
