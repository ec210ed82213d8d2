import type { DevService } from '../server.ts';

export function registerHealth(service: DevService): void {
  service.route('GET', '/api/health', () => ({ ok: true }));
}
