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

const HEX_COLOR = /^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const NUMBER = String.raw`\d{1,3}(?:\.\d{1,6})?`;
const OKLCH_COLOR = new RegExp(`^oklch\\(${NUMBER} ${NUMBER} ${NUMBER}(?: / ${NUMBER})?\\)$`);

/**
 * Whether a colour from someone's presence is one of the forms clients write
 * (the oklch colours above, or hex). Presence is not signed, and the editor
 * puts these colours into style attributes: anything else could carry more
 * than a colour.
 */
export function isPresenceColor(value: unknown): value is string {
  return typeof value === 'string' && (HEX_COLOR.test(value) || OKLCH_COLOR.test(value));
}

/** A peer's user with its colours as sent when they are colours (or absent), else worked out from its id (or client id). */
export function safePresenceUser(user: SyncUser, clientId: number): SyncUser {
  // No colour at all is left for the screens' own fallbacks.
  const colorOk = user.color === undefined || isPresenceColor(user.color);
  const lightOk = user.colorLight === undefined || isPresenceColor(user.colorLight);
  if (colorOk && lightOk) return user;
  const id = typeof user.id === 'string' || typeof user.id === 'number' ? String(user.id) : String(clientId);
  if (!colorOk) return { ...user, color: userColor(id), colorLight: userColorLight(id) };
  return { ...user, colorLight: userColorLight(id) };
}

export function presenceUser(user: SyncUser): SyncUser {
  return { ...user, color: userColor(String(user.id)), colorLight: userColorLight(String(user.id)) };
}

export function peersOf(awareness: awarenessProtocol.Awareness): Peer[] {
  const peers: Peer[] = [];
  awareness.getStates().forEach((state, clientId) => {
    if (clientId === awareness.clientID) return;
    const user = (state as { user?: SyncUser }).user;
    if (user && typeof user === 'object') peers.push({ user: safePresenceUser(user, clientId), clientId });
  });
  return peers;
}
