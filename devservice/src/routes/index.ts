// Every area of the service registers here, one module each.
import type { DevService } from '../server.ts';
import { registerHealth } from './health.ts';
import { registerAccounts } from './accounts.ts';
import { registerSessions } from './sessions.ts';
import { registerUserMe } from './userMe.ts';
import { registerWorkspaces } from './workspaces.ts';
import { registerDesktopAuth } from './desktopAuth.ts';
import { registerUpdates } from './updates.ts';
import { registerKeys } from './keys.ts';
import { registerRelay } from '../relay/relay.ts';
import { registerBlobs } from './blobs.ts';
import { registerFiles } from './files.ts';
import { registerHistory } from './history.ts';
import { registerScopes } from './scopes.ts';
import { registerGallery } from './gallery.ts';
import { registerPeople } from './people.ts';
import { registerSeats } from './seats.ts';
import { registerAgentScripts } from './agentScripts.ts';
import { registerSettingsAreas } from './settingsAreas.ts';

export function registerAll(service: DevService): void {
  registerHealth(service);
  registerAccounts(service);
  registerSessions(service);
  registerUserMe(service);
  registerWorkspaces(service);
  registerDesktopAuth(service);
  registerUpdates(service);
  registerKeys(service);
  registerRelay(service);
  registerBlobs(service);
  registerFiles(service);
  registerHistory(service);
  registerScopes(service);
  registerGallery(service);
  registerPeople(service);
  registerSeats(service);
  registerAgentScripts(service);
  registerSettingsAreas(service);
}
