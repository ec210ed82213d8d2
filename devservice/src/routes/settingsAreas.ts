// The areas the settings and usage pages call: pictures, e-mail verification, usage.
import type { DevService } from '../server.ts';
import { registerPictures } from './pictures.ts';
import { registerUsage } from './usage.ts';
import { registerVerification } from './verification.ts';

export function registerSettingsAreas(service: DevService): void {
  registerPictures(service);
  registerVerification(service);
  registerUsage(service);
}
