// The service calls the key layer makes, behind a small interface: the web
// client plugs in its `serviceApi`, the agent tools and tests their own client.
// Rejections follow the REST client: an Error "<status>: <body>" with `status`.

export interface IdentityEnvelopeRecord {
  boxPublicKey: string;
  signPublicKey: string;
  wrappedSecret: string;
  kdfSalt: string;
  recoveryWrappedSecret?: string | null;
}

export interface IdentitySetupRequest extends IdentityEnvelopeRecord {
  expectedBoxPublicKey: string | null;
}

export interface MyWorkspaceKeyReply {
  grant: string | null;
  keyExists: boolean;
  wrappedKey?: string;
  orgId?: string;
}

export interface Participant {
  userId: string;
  name: string;
  boxPublicKey?: string;
  signPublicKey?: string;
  hasGrant: boolean;
  via: 'member' | 'former' | string;
}

export interface WorkspaceKeysReply {
  participants: Participant[];
  autoGrant: boolean;
}

export interface InviteeKeyReply {
  found: boolean;
  userId?: string;
  boxPublicKey?: string;
  signPublicKey?: string;
}

export interface GrantUpload {
  userId: string;
  wrappedKey: string;
}

export interface KeyServiceApi {
  getMyIdentity(): Promise<{ identity: IdentityEnvelopeRecord | null }>;
  setupIdentity(envelope: IdentitySetupRequest): Promise<unknown>;
  getMyWorkspaceKey(workspaceId: string): Promise<MyWorkspaceKeyReply>;
  putWorkspaceKeyGrants(
    workspaceId: string,
    grants: GrantUpload[],
    extra?: { mint?: boolean },
  ): Promise<{ stored: number }>;
  listWorkspaceKeys(workspaceId: string): Promise<WorkspaceKeysReply>;
  getLegacyOrgGrant(workspaceId: string): Promise<{ grant: string | null }>;
  getInviteeKey(workspaceId: string, email: string): Promise<InviteeKeyReply>;
  setWorkspaceEncryptionPolicy(workspaceId: string, autoGrant: boolean): Promise<unknown>;
  revokeWorkspaceKeyGrant(workspaceId: string, userId: string): Promise<unknown>;
  listWorkspaces(): Promise<unknown>;
}

let api: KeyServiceApi | null = null;

/** Set once at boot with the REST client; tests pass a client pointed at their devservice. */
export function setKeyServiceApi(next: KeyServiceApi | null): void {
  api = next;
}

export function keyServiceApi(): KeyServiceApi {
  if (!api) throw new Error('The key service is not configured.');
  return api;
}

/** The HTTP status a request error carries, if any. */
export function errorStatus(err: unknown): number | undefined {
  const status = (err as { status?: unknown } | null)?.status;
  return typeof status === 'number' ? status : undefined;
}

/** Whether the browser reports itself offline; outside a browser it never is. */
export function isOffline(): boolean {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
}

/** The page's local storage, or null where there is none (agent tools) or it is refused. */
export function localStore(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}
