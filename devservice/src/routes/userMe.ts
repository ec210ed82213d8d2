// The signed-in user's record and the preferences the service keeps for them.
import { HttpError, type DevService, type Json, type User } from '../server.ts';
import { userImage } from './pictures.ts';

export type Preferences = Record<string, Json>;

/** User id -> preferences. */
export function preferencesState(service: DevService): Record<string, Preferences> {
  return service.area<Record<string, Preferences>>('preferences', () => ({}));
}

export function userRecord(service: DevService, user: User) {
  return {
    id: user.id,
    name: user.name,
    email: user.email,
    emailVerified: true,
    image: userImage(service, user.id),
    superAdmin: user.superAdmin === true,
    preferences: preferencesState(service)[user.id] ?? {},
  };
}

export function registerUserMe(service: DevService): void {
  service.route('GET', '/api/user/me', (ctx) => userRecord(service, ctx.user()));

  // Only the changed keys arrive; a null value removes a key.
  service.route('PATCH', '/api/user/preferences', (ctx) => {
    const user = ctx.user();
    const changes = ctx.json();
    if (!changes || typeof changes !== 'object' || Array.isArray(changes)) {
      throw new HttpError(400, 'Preferences must be a JSON object');
    }
    const all = preferencesState(service);
    const next: Preferences = { ...(all[user.id] ?? {}) };
    for (const [key, value] of Object.entries(changes as Record<string, Json>)) {
      if (key === '__proto__') continue;
      if (value === null) delete next[key];
      else next[key] = value;
    }
    all[user.id] = next;
    return { ok: true, preferences: next };
  });
}
