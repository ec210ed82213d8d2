// Every area of the service registers here, one module each.
import type { DevService } from '../server.ts';
import { registerHealth } from './health.ts';

export function registerAll(service: DevService): void {
  registerHealth(service);
}
