// The account's other device, run inside the test process against a
// devservice of the test's own: it makes the account's identity and mints the
// workspace keys before the program ever sees the account, and reads and
// writes a workspace through a headless hub, as a second computer would.
import { startDevService } from '../../devservice/src/app.ts';
import { loadDataFolder, saveDataFolder } from '../../devservice/src/dataFolder.ts';
import { relayOf } from '../../devservice/src/relay/relay.ts';
import { loadSyncData, saveSyncData } from '../../devservice/src/relay/sync-data.ts';
import { bearerHttp, eventually, FAST_SYNC, wsSocket } from '../../client/src/cli/hub-test-support.ts';
import { relaySocketUrl } from '../../client/src/shared/protocol/relay-messages.ts';
import { indexedDbStore } from '../../client/src/web/sync/engine/persistence.ts';
import { SyncEngine } from '../../client/src/web/sync/engine/sync-engine.ts';
import { HeadlessHub } from '../../client/src/cli/headless-hub.ts';
import { httpKeyService } from '../../client/src/shared/crypto/http-key-service.ts';
import { createIdentity } from '../../client/src/shared/crypto/identity-envelope.ts';
import { selfGrant } from '../../client/src/shared/crypto/grants.ts';
import { randomKey, toBase64 } from '../../client/src/shared/crypto/primitives.ts';
import { setKeyServiceApi } from '../../client/src/shared/crypto/service.ts';
import { initCrypto } from '../../client/src/shared/crypto/sodium.ts';

/**
 * A devservice in this process on a port of its own: other suites start and
 * stop services on the build's default port. `base` is the address the
 * program's service-URL setting names.
 */
export async function startOwnService() {
  const service = await startDevService({ port: 0 });
  return { service, base: service.url.replace('127.0.0.1', 'localhost') };
}

/** Ends the service as a restart does: what it keeps goes to the `data` folder; its sockets and sessions go. */
export async function stopOwnService(service, data) {
  saveDataFolder(service, data);
  saveSyncData(service, data);
  relayOf(service).closeAll();
  await service.close();
}

/** The service started again on `port` from the `data` folder: everything it keeps is back, no session is. */
export async function startOwnServiceFrom(port, data) {
  const service = await startDevService({ port });
  loadDataFolder(service, data);
  loadSyncData(service, data);
  return service;
}

export class OtherDevice {
  /** A device of `user` that has published the account's identity under `passphrase`. */
  static async publishIdentity(service, user, passphrase) {
    await initCrypto();
    const token = service.createSession(user.id);
    const keys = httpKeyService({ base: service.url, token });
    // Identity creation reaches the service through the process-wide key service.
    setKeyServiceApi(keys);
    try {
      const { identity } = await createIdentity(user.id, passphrase, null);
      return new OtherDevice(service, user, token, keys, identity);
    } finally {
      setKeyServiceApi(null);
    }
  }

  constructor(service, user, token, keys, identity) {
    this.service = service;
    this.user = user;
    this.token = token;
    this.keys = keys;
    this.identity = identity;
  }

  /** The same device signed in again on `service` (a restarted one forgot the old session). */
  signInAgain(service) {
    const token = service.createSession(this.user.id);
    return new OtherDevice(service, this.user, token, httpKeyService({ base: service.url, token }), this.identity);
  }

  /** The identity's public signing key, as hubs list the authors they trust. */
  get signKey() {
    return toBase64(this.identity.sign.publicKey);
  }

  /** Mints the workspace's key (`key`, or a new one) granted to the account itself; resolves to the key. */
  async mintKey(workspace, key = randomKey()) {
    await this.keys.putWorkspaceKeyGrants(
      workspace.id, [{ userId: this.user.id, wrappedKey: selfGrant(workspace.id, key, this.identity) }], { mint: true },
    );
    return key;
  }

  /** The device's hub on the workspace; it trusts only its own signatures unless told others. */
  openHub(workspace, key, { trustedSignKeys = new Set([this.signKey]) } = {}) {
    return HeadlessHub.open({
      http: bearerHttp(this.service.url, this.token), workspaceId: workspace.id, socketToken: this.token, key, author: this.identity,
      trustedSignKeys, connect: wsSocket, timeoutMs: 10000,
    });
  }

  /**
   * The device's web sync client on the workspace, connected and loaded, as
   * the window's own client runs (presence included). Needs IndexedDB: the
   * test imports 'fake-indexeddb/auto' first.
   */
  async webClient(workspace, key, trustedSignKeys) {
    const engine = new SyncEngine({ socketFactory: wsSocket, store: indexedDbStore, timing: FAST_SYNC, logError: () => {} });
    engine.update({
      workspaceId: workspace.id, dbPrefix: `${this.user.id}-${Date.now()}`, user: { id: this.user.id, name: this.user.name },
      wsUrl: relaySocketUrl(this.service.url, workspace.id, this.token),
      encryption: { key, author: this.identity, trustedSignKeys },
    });
    await eventually(() => engine.hub().connected && engine.hub().workspaceLoaded, 'the other device connected', 20000);
    return engine;
  }
}
