// Keeps the demo's accounts, workspaces, preferences and key area in a data
// folder so `make run` survives restarts. Sessions are not kept: their tokens are bearer
// secrets, and a restarted service simply asks for a new sign-in.
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { DevService, Json, User } from './server.ts';
import { accountsState, type PasswordHash } from './routes/accounts.ts';
import { exportKeys, importKeys, type KeysSnapshot } from './routes/keys.ts';
import { preferencesState } from './routes/userMe.ts';

interface Snapshot {
  version: 1;
  users: User[];
  workspaces: { id: string; name: string; ownerId: string; members: string[]; syncEnabled: boolean; createdAt: string }[];
  passwords: Record<string, PasswordHash>;
  preferences: Record<string, Record<string, Json>>;
  keys: KeysSnapshot;
}

const FILE = 'devservice.json';

export function snapshot(service: DevService): Snapshot {
  return {
    version: 1,
    users: [...service.users.values()],
    workspaces: [...service.workspaces.values()].map((w) => ({
      id: w.id, name: w.name, ownerId: w.ownerId, members: [...w.members], syncEnabled: w.syncEnabled, createdAt: w.createdAt,
    })),
    passwords: accountsState(service).passwords,
    preferences: preferencesState(service),
    keys: exportKeys(service),
  };
}

/** Loads the folder's state into the service; a missing file leaves it empty. */
export function loadDataFolder(service: DevService, dir: string): boolean {
  let text: string;
  try {
    text = readFileSync(join(dir, FILE), 'utf8');
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code === 'ENOENT') return false;
    throw err;
  }
  const data = JSON.parse(text) as Snapshot;
  for (const user of data.users ?? []) service.addUser(user);
  for (const w of data.workspaces ?? []) {
    const workspace = service.addWorkspace(w.ownerId, w.name, w.id);
    workspace.members = new Set(w.members);
    workspace.syncEnabled = w.syncEnabled !== false;
    workspace.createdAt = w.createdAt ?? workspace.createdAt;
  }
  Object.assign(accountsState(service).passwords, data.passwords ?? {});
  Object.assign(preferencesState(service), data.preferences ?? {});
  // Folders written before the key area was kept have none.
  importKeys(service, data.keys);
  return true;
}

/** Writes the state (password hashes included) readable by the owner only, replacing the file whole. */
export function saveDataFolder(service: DevService, dir: string): void {
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const target = join(dir, FILE);
  const temp = `${target}.${process.pid}.tmp`;
  writeFileSync(temp, JSON.stringify(snapshot(service), null, 2), { mode: 0o600 });
  renameSync(temp, target);
}
