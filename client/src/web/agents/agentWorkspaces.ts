// What the agent handler needs from the rest of the web client: the attached
// workspaces, the service's workspace list, and agent pins. Tests hand in
// their own; the desktop build uses the workspace registries.
import { serviceApi } from '../../shared/api/serviceApi.ts';
import { agentPins, pinWorkspaceForAgent } from '../workspace/agentPins.ts';
import { attachedWorkspaces, type AttachedWorkspace } from '../workspace/attachedWorkspaces.ts';

export type { AttachedWorkspace };

export interface ListedWorkspace {
  id: string;
  /** As the service sent it; absent when it had none. */
  name?: string;
}

export interface AgentWorkspaceSource {
  /** The registry of attached workspaces, in registration order. */
  attached(): Map<string, AttachedWorkspace>;
  /** The user's workspaces from the service; rejects when it cannot be reached. */
  listWorkspaces(): Promise<ListedWorkspace[]>;
  /** Keeps the workspace syncing in the background for agents. */
  pin(workspace: { id: string; name: string }): void;
  /** Stamps the workspace's last agent operation, which keeps its pin alive. */
  touch(id: string): void;
}

export function listedWorkspaces(reply: unknown): ListedWorkspace[] {
  const list = Array.isArray(reply) ? reply : (reply as { workspaces?: unknown })?.workspaces;
  if (!Array.isArray(list)) return [];
  return list
    .filter((row) => row && typeof row === 'object' && typeof row.id === 'string' && row.id !== '')
    .map((row) => (typeof row.name === 'string' ? { id: row.id, name: row.name } : { id: row.id }));
}

export const desktopAgentWorkspaces: AgentWorkspaceSource = {
  attached: attachedWorkspaces,
  listWorkspaces: async () => listedWorkspaces(await serviceApi.listWorkspaces()),
  pin: pinWorkspaceForAgent,
  touch: (id) => agentPins.touch(id),
};
