// The brokered transport: frames and remote calls as window messages to the
// shell that framed the app.
import {
  MSG_RPC, MSG_RPC_RESULT, MSG_SYNC_FRAME, toBytes, type RpcMethod,
} from '../shared/frame-protocol/index.ts';
import { onParentMessage, postToParent, type PageEnv, type ParentMessage } from './page/page-env.ts';

export const RPC_FAILED_TEXT = 'broker rpc failed';

export type BrokerChannel = ReturnType<typeof brokerChannel>;

/**
 * Listens from the start: the shell's first frames follow its configuration
 * at once. Only a framed page makes one, so there is always a parent to talk to.
 */
export function brokerChannel(env: PageEnv, onFrame: (bytes: Uint8Array) => void) {
  let lastCallId = 0;
  /** The open calls by id, each settled by its answer. */
  const pending = new Map<number, (answer: ParentMessage) => void>();

  onParentMessage(env, MSG_SYNC_FRAME, (message) => {
    const bytes = toBytes(message.data);
    if (bytes) onFrame(bytes);
  });
  onParentMessage(env, MSG_RPC_RESULT, (message) => {
    const settle = pending.get(message.id as number);
    pending.delete(message.id as number);
    settle?.(message);
  });

  return {
    send(frame: Uint8Array): void {
      postToParent(env, { type: MSG_SYNC_FRAME, data: frame });
    },

    /** Waits for the answer without a time limit: the shell answers every call once. */
    call(method: RpcMethod, path: string, data?: ArrayBuffer): Promise<unknown> {
      const id = ++lastCallId;
      return new Promise((resolve, reject) => {
        pending.set(id, (answer) => {
          if (answer.ok) resolve(answer.result);
          else reject(new Error((typeof answer.error === 'string' && answer.error) || RPC_FAILED_TEXT));
        });
        // A call without data carries no data field at all.
        postToParent(env, { type: MSG_RPC, id, method, path, ...(data && { data }) });
      });
    },
  };
}
