// The agent-seat credential: one line of text carrying everything an agent
// needs to act as its seat (service URL, workspace, bearer token, keys).
import { deserializeIdentity, publicIdentity, serializeIdentity, type Identity } from '../crypto/identity.ts';

/** The start of every seat bearer token the service issues. */
export const AGENT_TOKEN_PREFIX = 'qva_';
export const NOT_A_CREDENTIAL = 'Not an agent credential.';

export interface AgentCredential {
  v: 1;
  api: string;
  workspaceId: string;
  token: string;
  identity: Identity;
}

export function isAgentToken(value: unknown): value is string {
  return typeof value === 'string' && value.startsWith(AGENT_TOKEN_PREFIX);
}

function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function encodeAgentCredential(cred: Omit<AgentCredential, 'v'> & { v?: 1 }): string {
  const json = JSON.stringify({ v: 1, api: cred.api, ws: cred.workspaceId, tok: cred.token, id: serializeIdentity(cred.identity) });
  return bytesToBase64(new TextEncoder().encode(json)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';

/** Needs the crypto library initialised: the identity's keys are checked with it. */
export function decodeAgentCredential(text: string): AgentCredential {
  let raw: Record<string, unknown>;
  try {
    let b64 = String(text).trim().replace(/-/g, '+').replace(/_/g, '/');
    while (b64.length % 4 !== 0) b64 += '=';
    raw = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(base64ToBytes(b64)));
  } catch {
    throw new Error(NOT_A_CREDENTIAL);
  }
  if (!raw || typeof raw !== 'object' || raw.v !== 1 || !nonEmpty(raw.api) || !nonEmpty(raw.ws) || !nonEmpty(raw.id) || !isAgentToken(raw.tok)) {
    throw new Error(NOT_A_CREDENTIAL);
  }
  return {
    v: 1,
    api: raw.api.replace(/\/$/, ''),
    workspaceId: raw.ws,
    token: raw.tok,
    identity: deserializeIdentity(raw.id),
  };
}

/** "<api> · workspace <id> · signer <first 12 of the sign key>…" */
export function describeSeat(cred: AgentCredential): string {
  const signer = publicIdentity(cred.identity).signPublicKey.slice(0, 12);
  return `${cred.api} · workspace ${cred.workspaceId} · signer ${signer}…`;
}
