// A devservice with a keyed workspace and agent seats made the way the People
// page makes them: over REST, with the seat's keys generated here and the
// workspace key granted to it by an admin.
import { startDevService } from '../../../devservice/src/app.ts';
import type { DevService } from '../../../devservice/src/server.ts';
import { keysState } from '../../../devservice/src/routes/keys.ts';
import { relayOf, type Relay } from '../../../devservice/src/relay/relay.ts';
import { decodeAgentCredential, encodeAgentCredential, type AgentCredential } from '../shared/agents/agent-credential.ts';
import { selfGrant, workspaceGrant } from '../shared/crypto/grants.ts';
import { generateIdentity, publicIdentity, type Identity } from '../shared/crypto/identity.ts';
import { randomKey } from '../shared/crypto/primitives.ts';
import { initCrypto } from '../shared/crypto/sodium.ts';
import { wsSocket } from './hub-test-support.ts';
import { SeatSession } from './seat-session.ts';

export interface Person {
  userId: string;
  token: string;
  identity: Identity;
}

export interface SeatMade {
  id: string;
  userId: string;
  token: string;
  identity: Identity;
  credential: string;
  cred: AgentCredential;
}

export class SeatWorld {
  readonly svc: DevService;
  readonly relay: Relay;
  readonly workspaceId: string;
  readonly key = randomKey();
  readonly owner: Person;

  private constructor(svc: DevService, workspaceId: string, owner: Person) {
    this.svc = svc;
    this.relay = relayOf(svc);
    this.workspaceId = workspaceId;
    this.owner = owner;
  }

  static async start(): Promise<SeatWorld> {
    await initCrypto();
    const svc = await startDevService();
    const world = new SeatWorld(svc, svc.addWorkspace('', 'Team Notes').id, { userId: '', token: '', identity: generateIdentity() });
    const owner = world.addPerson('owner@example.com');
    const workspace = svc.workspaces.get(world.workspaceId)!;
    workspace.ownerId = owner.userId;
    workspace.members = new Set([owner.userId]);
    Object.assign(world.owner, owner);
    await world.rest(owner, 'POST', `/keygrants`, { grants: [{ userId: owner.userId, wrappedKey: selfGrant(world.workspaceId, world.key, owner.identity) }], mint: true });
    return world;
  }

  /** An account with published keys and a session. */
  addPerson(email: string): Person {
    const user = this.svc.addUser({ email });
    const identity = generateIdentity();
    const pub = publicIdentity(identity);
    keysState(this.svc).identities.set(user.id, {
      boxPublicKey: pub.boxPublicKey, signPublicKey: pub.signPublicKey, wrappedSecret: 'x', kdfSalt: 'x', recoveryWrappedSecret: null,
    });
    return { userId: user.id, token: this.svc.createSession(user.id), identity };
  }

  /** A REST call under /api/workspaces/<id> (or an absolute path) as a person; throws on a status outside 2xx. */
  async rest(who: Person, method: string, path: string, body?: unknown): Promise<any> {
    const url = path.startsWith('/api/') ? path : `/api/workspaces/${this.workspaceId}${path}`;
    const res = await fetch(this.svc.url + url, {
      method,
      headers: { authorization: `Bearer ${who.token}`, 'content-type': 'application/json' },
      ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${res.status}: ${text}`);
    return text ? JSON.parse(text) : null;
  }

  /** Creates a seat as the owner; grants it the key unless told not to. */
  async makeSeat(name = 'agent', { grant = true }: { grant?: boolean } = {}): Promise<SeatMade> {
    const identity = generateIdentity();
    const { seat, token } = await this.rest(this.owner, 'POST', '/agent-seats', { name, ...publicIdentity(identity) });
    if (grant) await this.grant(seat.userId, workspaceGrant(this.key, publicIdentity(identity), this.workspaceId, this.owner.identity));
    const credential = encodeAgentCredential({ api: this.svc.url, workspaceId: this.workspaceId, token, identity });
    return { id: seat.id, userId: seat.userId, token, identity, credential, cred: decodeAgentCredential(credential) };
  }

  grant(userId: string, wrappedKey: string, as: Person = this.owner): Promise<unknown> {
    return this.rest(as, 'POST', '/keygrants', { grants: [{ userId, wrappedKey }] });
  }

  session(seat: Pick<SeatMade, 'cred'>): SeatSession {
    return new SeatSession(seat.cred, { connect: wsSocket, timeoutMs: 5000 });
  }

  close(): Promise<void> {
    return this.svc.close();
  }
}
