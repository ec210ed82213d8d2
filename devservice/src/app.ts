// Builds a ready devservice with every area registered; used by main and tests.
import { DevService, type DevServiceOptions } from './server.ts';
import { registerAll } from './routes/index.ts';

export async function startDevService(options: DevServiceOptions = {}): Promise<DevService> {
  const service = new DevService(options);
  registerAll(service);
  return service.listen();
}
