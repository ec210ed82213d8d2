// The web client's end of the local agent bridge: the switch, and the
// listener that answers each request the native side passes on.
import { useEffect } from 'react';
import { invoke, listen, type NativeEvent } from '../shell/nativeBridge.ts';
import { usePlatform } from '../shell/PlatformContext.tsx';
import { readSetting, storageKeys, writeSetting } from '../shell/settings.ts';
import { desktopAgentWorkspaces, type AgentWorkspaceSource } from './agentWorkspaces.ts';
import { realClock, runLoopbackOp, type OpClock } from './runLoopbackOp.ts';

export const AGENT_REQUEST_EVENT = 'qv://agent-request';

export interface AgentEndpoint {
  port: number;
  token: string;
}

export function agentAccessWanted(): boolean {
  return readSetting(storageKeys.agentApiEnabled) === 'true';
}

/** Turns the bridge on; the setting says "true" only once it is. */
export async function enableAgentAccess(): Promise<AgentEndpoint> {
  const reply = await invoke<AgentEndpoint>('qv_agent_enable');
  writeSetting(storageKeys.agentApiEnabled, 'true');
  return reply;
}

/** The setting goes first, so a failing native command still leaves it off at the next start. */
export async function disableAgentAccess(): Promise<void> {
  writeSetting(storageKeys.agentApiEnabled, 'false');
  await invoke('qv_agent_disable');
}

function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

interface AgentRequest {
  id: number;
  op: string;
  args: unknown;
}

/** Answers every request as it comes, without waiting for earlier ones. */
export function listenAgentRequests(source: AgentWorkspaceSource = desktopAgentWorkspaces, clock: OpClock = realClock): () => void {
  return listen<AgentRequest>(AGENT_REQUEST_EVENT, (event: NativeEvent<AgentRequest>) => {
    const { id, op, args } = event.payload ?? ({} as AgentRequest);
    const startedAt = clock.now();
    void (async () => {
      try {
        const data = await runLoopbackOp(source, op, args, clock, startedAt);
        await invoke('qv_agent_respond', { id, ok: true, data });
      } catch (err) {
        await invoke('qv_agent_respond', { id, ok: false, error: messageOf(err) }).catch(() => {});
      }
    })();
  });
}

/** Mounted once at the router root: restores the switch and answers requests. */
export function useAgentBridge(): void {
  const platform = usePlatform();
  useEffect(() => {
    if (platform !== 'desktop') return;
    if (agentAccessWanted()) void enableAgentAccess().catch(() => {});
    return listenAgentRequests();
  }, [platform]);
}
