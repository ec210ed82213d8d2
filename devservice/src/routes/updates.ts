// The update manifest the desktop program's updater asks for.
import { HttpError, RawReply, type DevService } from '../server.ts';

export interface UpdateRelease {
  version: string;
  notes: string;
  pub_date: string;
  /** "<target>-<arch>" -> package URL and its signature. */
  platforms: Record<string, { url: string; signature: string }>;
}

export function updateState(service: DevService): { latest: UpdateRelease | null } {
  return service.area('updates', () => ({ latest: null as UpdateRelease | null }));
}

export function setUpdateRelease(service: DevService, release: UpdateRelease | null): void {
  updateState(service).latest = release;
}

const NAME = /^[A-Za-z0-9_-]{1,32}$/;

export function registerUpdates(service: DevService): void {
  service.route('GET', '/api/desktop/update', (ctx) => {
    const target = ctx.url.searchParams.get('target') ?? '';
    const arch = ctx.url.searchParams.get('arch') ?? '';
    if (!NAME.test(target) || !NAME.test(arch)) throw new HttpError(400, 'target and arch are required');
    const release = updateState(service).latest;
    const build = release?.platforms[`${target}-${arch}`];
    // 204: nothing newer for this platform.
    if (!release || !build) return new RawReply(204, '');
    return { version: release.version, notes: release.notes, pub_date: release.pub_date, url: build.url, signature: build.signature };
  });
}
