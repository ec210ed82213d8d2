// Workspace-key grants: the key sealed to one participant and signed by the
// granter over a context that names the workspace. Also reads the legacy
// organisation grants of workspaces from before per-workspace keys.
import { decryptBlob, fromBase64, openSealedKey, sealKey, signDetached, toBase64, verifyDetached } from './primitives.ts';
import { publicIdentity, type Identity, type PublicIdentity } from './identity.ts';

export const WS_GRANT_LABEL = 'Workspace-key grant';
export const ORG_GRANT_LABEL = 'Org-key grant';

export const workspaceGrantContext = (workspaceId: string) => `qv-ws-grant:v1:${workspaceId}:`;
export const orgGrantContext = (orgId: string) => `qv-org-grant:v1:${orgId}:`;
export const legacyWorkspaceKeyContext = (workspaceId: string) => `qv-ws-key:v1:${workspaceId}`;

export interface ParsedGrant {
  v: unknown;
  s: unknown;
  g: unknown;
  k: unknown;
}

/** The signed bytes: the context text followed by the raw sealed box. */
export function grantMessage(context: string, sealed: Uint8Array): Uint8Array {
  const prefix = new TextEncoder().encode(context);
  const out = new Uint8Array(prefix.length + sealed.length);
  out.set(prefix, 0);
  out.set(sealed, prefix.length);
  return out;
}

function signedGrant(key: Uint8Array, recipientBoxPublicKey: Uint8Array, context: string, granter: Identity): string {
  const sealed = sealKey(recipientBoxPublicKey, key);
  const signature = signDetached(granter.sign.privateKey, grantMessage(context, sealed));
  return JSON.stringify({ v: 1, s: toBase64(sealed), g: toBase64(granter.sign.publicKey), k: toBase64(signature) });
}

export function workspaceGrant(key: Uint8Array, recipient: PublicIdentity, workspaceId: string, granter: Identity): string {
  return signedGrant(key, fromBase64(recipient.boxPublicKey), workspaceGrantContext(workspaceId), granter);
}

export function selfGrant(workspaceId: string, key: Uint8Array, identity: Identity): string {
  return workspaceGrant(key, publicIdentity(identity), workspaceId, identity);
}

/** Signed org grants exist only in old data; the self-test still writes one. */
export function orgGrant(orgKey: Uint8Array, recipient: PublicIdentity, orgId: string, granter: Identity): string {
  return signedGrant(orgKey, fromBase64(recipient.boxPublicKey), orgGrantContext(orgId), granter);
}

const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value.length > 0;

/** The check shared by workspace and org grants: shape, signature, then the seal. */
export function openSignedGrantParsed(
  identity: Identity,
  parsed: ParsedGrant,
  context: string,
  label: string,
): { key: Uint8Array; granterSignPub: string } {
  const malformed = `Malformed ${label.toLowerCase()}.`;
  if (!parsed || typeof parsed !== 'object' || parsed.v !== 1 || !nonEmptyText(parsed.s) || !nonEmptyText(parsed.g) || !nonEmptyText(parsed.k)) {
    throw new Error(malformed);
  }
  let sealed: Uint8Array;
  let granter: Uint8Array;
  let signature: Uint8Array;
  try {
    sealed = fromBase64(parsed.s);
    granter = fromBase64(parsed.g);
    signature = fromBase64(parsed.k);
  } catch {
    throw new Error(malformed);
  }
  if (!verifyDetached(granter, signature, grantMessage(context, sealed))) {
    throw new Error(`${label} failed signature verification.`);
  }
  const key = openSealedKey(identity.box, sealed);
  return { key, granterSignPub: parsed.g };
}

export function openWorkspaceKeyGrant(identity: Identity, text: string, workspaceId: string): { wsKey: Uint8Array; granterSignPub: string } {
  let parsed: ParsedGrant;
  try {
    parsed = JSON.parse(text) as ParsedGrant;
  } catch {
    throw new Error(`Malformed ${WS_GRANT_LABEL.toLowerCase()}.`);
  }
  const { key, granterSignPub } = openSignedGrantParsed(identity, parsed, workspaceGrantContext(workspaceId), WS_GRANT_LABEL);
  return { wsKey: key, granterSignPub };
}

export interface OpenedOrgGrant {
  orgKey: Uint8Array;
  granterSignPub: string | null;
  legacy: boolean;
}

/** JSON text is a signed grant; anything else is a bare sealed box that anyone could have made. */
export function openOrgGrant(identity: Identity, text: string, orgId: string): OpenedOrgGrant {
  if (text.startsWith('{')) {
    let parsed: ParsedGrant | undefined;
    try {
      parsed = JSON.parse(text) as ParsedGrant;
    } catch {
      parsed = undefined;
    }
    if (parsed !== undefined) {
      const { key, granterSignPub } = openSignedGrantParsed(identity, parsed, orgGrantContext(orgId), ORG_GRANT_LABEL);
      return { orgKey: key, granterSignPub, legacy: false };
    }
  }
  return { orgKey: openSealedKey(identity.box, fromBase64(text)), granterSignPub: null, legacy: true };
}

/** The workspace key that old workspaces kept wrapped under their organisation key. */
export function openLegacyWrappedKey(orgKey: Uint8Array, wrappedKey: string, workspaceId: string): Uint8Array {
  return decryptBlob(orgKey, fromBase64(wrappedKey), new TextEncoder().encode(legacyWorkspaceKeyContext(workspaceId)));
}
