// Saved agent seats: one JSON file per seat in ~/.quorvane/seats (or
// QV_SEATS_DIR), so an agent can name a seat instead of pasting its credential.
import { closeSync, constants, fsyncSync, mkdirSync, openSync, readdirSync, readFileSync, renameSync, unlinkSync, writeSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { decodeAgentCredential, type AgentCredential } from '../shared/agents/agent-credential.ts';
import { initCrypto } from '../shared/crypto/sodium.ts';

export const SEAT_NAME_RULE = 'seat names are letters, digits, dot, dash or underscore (max 64)';
const SEAT_NAME = /^[a-z0-9][a-z0-9._-]{0,63}$/i;

export interface SavedSeat {
  name: string;
  api: string;
  workspaceId: string;
  credential: string;
}

export interface ResolvedSeat {
  name: string;
  cred: AgentCredential;
  /** Picked only because it is the one saved seat (no --seat, no QV_SEAT). */
  implicit: boolean;
}

export function seatsDir(env: NodeJS.ProcessEnv = process.env): string {
  const chosen = env.QV_SEATS_DIR;
  return chosen ? chosen : join(homedir(), '.quorvane', 'seats');
}

export function assertSeatName(name: unknown): string {
  if (typeof name !== 'string' || !SEAT_NAME.test(name)) throw new Error(SEAT_NAME_RULE);
  return name;
}

// A credential is a secret: the file exists only as 0600 from its first byte,
// and a reader never sees it half written.
function writeSecretFile(path: string, text: string): void {
  const temp = `${path}.${randomBytes(6).toString('hex')}.tmp`;
  const fd = openSync(temp, constants.O_WRONLY | constants.O_CREAT | constants.O_EXCL, 0o600);
  try {
    writeSync(fd, text);
    fsyncSync(fd);
  } catch (err) {
    closeSync(fd);
    try { unlinkSync(temp); } catch { /* already gone */ }
    throw err;
  }
  closeSync(fd);
  try {
    renameSync(temp, path);
  } catch (err) {
    try { unlinkSync(temp); } catch { /* already gone */ }
    throw err;
  }
}

export function saveSeat(name: string, credentialText: string): SavedSeat {
  assertSeatName(name);
  const credential = credentialText.trim();
  const cred = decodeAgentCredential(credential);
  const dir = seatsDir();
  // Only what mkdir creates gets 0700; a folder that already exists keeps its mode.
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const seat: SavedSeat = { name, api: cred.api, workspaceId: cred.workspaceId, credential };
  writeSecretFile(join(dir, `${name}.json`), `${JSON.stringify(seat, null, 2)}\n`);
  return seat;
}

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';

export function listSeats(): SavedSeat[] {
  const dir = seatsDir();
  let names: string[];
  try {
    names = readdirSync(dir);
  } catch {
    return [];
  }
  const seats: SavedSeat[] = [];
  for (const file of names) {
    if (!file.endsWith('.json')) continue;
    try {
      const raw = JSON.parse(readFileSync(join(dir, file), 'utf8'));
      if (raw && nonEmpty(raw.name) && nonEmpty(raw.credential)) {
        seats.push({ name: raw.name, api: String(raw.api ?? ''), workspaceId: String(raw.workspaceId ?? ''), credential: raw.credential });
      }
    } catch {
      // unreadable or malformed: not a seat
    }
  }
  return seats.sort((a, b) => a.name.localeCompare(b.name));
}

/** Deletes `<name>.json`; false for an invalid name or anything not deleted. */
export function removeSeat(name: string): boolean {
  try {
    assertSeatName(name);
    unlinkSync(join(seatsDir(), `${name}.json`));
    return true;
  } catch {
    return false;
  }
}

/**
 * The seat to act as (see `resolveSeat`), with the crypto library made ready
 * only when a credential is there to decode: loopback mode never needs it,
 * and its initialisation would be most of a loopback command's start-up.
 */
export async function resolveSeatWhenAny(explicit?: string | null): Promise<ResolvedSeat | null> {
  if (explicit || (process.env.QV_SEAT ?? '').trim() || listSeats().length > 0) await initCrypto();
  return resolveSeat(explicit);
}

/** The seat to act as, or null for loopback mode. An explicit name wins over QV_SEAT. The crypto library must be ready. */
export function resolveSeat(explicit?: string | null): ResolvedSeat | null {
  const env = (process.env.QV_SEAT ?? '').trim();
  if (explicit) {
    const saved = listSeats().find((seat) => seat.name === explicit);
    if (!saved) throw new Error(`no saved seat named "${explicit}" (qv seat ls)`);
    return { name: saved.name, cred: decodeAgentCredential(saved.credential), implicit: false };
  }
  if (env) {
    const saved = listSeats().find((seat) => seat.name === env);
    if (saved) return { name: saved.name, cred: decodeAgentCredential(saved.credential), implicit: false };
    return { name: 'QV_SEAT', cred: decodeAgentCredential(env), implicit: false };
  }
  const seats = listSeats();
  if (seats.length === 1) return { name: seats[0].name, cred: decodeAgentCredential(seats[0].credential), implicit: true };
  return null;
}
