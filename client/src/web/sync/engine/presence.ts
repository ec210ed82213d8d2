// Who else is here: colours derived from user ids and the peer list.
import type * as awarenessProtocol from 'y-protocols/awareness';

export interface SyncUser {
  id: string;
  name?: string;
  email?: string;
  [field: string]: unknown;
}

export interface Peer {
  user: SyncUser;
  clientId: number;
}

function hueOf(id: string): number {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) | 0;
  return Math.abs(h) % 360;
}

export function userColor(id: string): string {
  return `oklch(0.62 0.14 ${hueOf(id)})`;
}

export function userColorLight(id: string): string {
  return `oklch(0.62 0.14 ${hueOf(id)} / 0.3)`;
}

export function presenceUser(user: SyncUser): SyncUser {
  return { ...user, color: userColor(String(user.id)), colorLight: userColorLight(String(user.id)) };
}

export function peersOf(awareness: awarenessProtocol.Awareness): Peer[] {
  const peers: Peer[] = [];
  awareness.getStates().forEach((state, clientId) => {
    if (clientId === awareness.clientID) return;
    const user = (state as { user?: SyncUser }).user;
    if (user) peers.push({ user, clientId });
  });
  return peers;
}
