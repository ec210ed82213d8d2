// Which peers have which file open, from their presence states.
import type { Peer } from '../sync/engine/presence.ts';

export interface FilePeer {
  name: string;
  clientId: number;
  image: string | null;
  color: string | null;
}

interface PresenceHub {
  peers?: Peer[];
  awareness?: { getStates(): Map<number, Record<string, unknown>> } | null;
  resolveActiveFile?: (marker: string) => string | null;
}

export function peerFilesOf(hub: PresenceHub | null | undefined): Map<string, FilePeer[]> {
  const out = new Map<string, FilePeer[]>();
  if (!hub?.peers || !hub.awareness || !hub.resolveActiveFile) return out;
  const states = hub.awareness.getStates();
  for (const peer of hub.peers) {
    const marker = states.get(peer.clientId)?.activeFile;
    if (typeof marker !== 'string') continue;
    const path = hub.resolveActiveFile(marker);
    if (!path) continue;
    const user = peer.user;
    const list = out.get(path) ?? [];
    list.push({
      name: String(user.name || user.email || ''),
      clientId: peer.clientId,
      image: typeof user.image === 'string' ? user.image : null,
      color: typeof user.color === 'string' ? user.color : null,
    });
    out.set(path, list);
  }
  return out;
}
