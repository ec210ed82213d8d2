// Pictures: a workspace's logo (a small data URL kept inline) and a user's
// avatar (uploaded to a storage URL without the bearer, then confirmed).
import { randomBytes } from 'node:crypto';
import { HttpError, RawReply, type DevService } from '../server.ts';
import { requireAdmin } from './people.ts';

const MAX_LOGO_CHARS = 40_000;
const MAX_AVATAR_BYTES = 2 * 1024 * 1024;
const IMAGE_TYPES = new Set(['image/jpeg', 'image/png', 'image/webp', 'image/gif']);

interface Avatar {
  contentType: string;
  bytes: Buffer | null;
  userId: string;
}

export interface PictureState {
  /** Workspace id -> logo data URL. */
  logos: Map<string, string>;
  /** User id -> avatar URL. */
  userImages: Map<string, string>;
  /** Avatar key -> the upload (bytes null until PUT). */
  avatars: Map<string, Avatar>;
}

export function pictureState(service: DevService): PictureState {
  return service.area('pictures', () => ({ logos: new Map(), userImages: new Map(), avatars: new Map() }));
}

export const workspaceLogo = (service: DevService, workspaceId: string): string | null => pictureState(service).logos.get(workspaceId) ?? null;
export const userImage = (service: DevService, userId: string): string | null => pictureState(service).userImages.get(userId) ?? null;

function logoValue(image: unknown): string | null {
  if (image === null) return null;
  if (typeof image !== 'string' || !/^data:image\/(webp|jpeg|png|gif);base64,/.test(image)) throw new HttpError(400, 'The picture must be an image data URL');
  if (image.length > MAX_LOGO_CHARS) throw new HttpError(413, 'The picture is too large');
  return image;
}

export function registerPictures(service: DevService): void {
  const state = pictureState(service);

  service.route('POST', '/api/workspaces/:id/logo', (ctx) => {
    const user = ctx.user();
    const workspace = service.memberWorkspace(user.id, ctx.params.id);
    requireAdmin(service, workspace, user);
    const logo = logoValue((ctx.json() ?? {}).image);
    if (logo === null) state.logos.delete(workspace.id);
    else state.logos.set(workspace.id, logo);
    return { ok: true, logo };
  });

  service.route('POST', '/api/user/avatar-upload-url', (ctx) => {
    const user = ctx.user();
    const contentType = ctx.url.searchParams.get('contentType') ?? '';
    if (!IMAGE_TYPES.has(contentType)) throw new HttpError(400, 'Avatars are JPEG, PNG, WebP or GIF images');
    const avatarKey = randomBytes(12).toString('hex');
    state.avatars.set(avatarKey, { contentType, bytes: null, userId: user.id });
    return { uploadUrl: `${service.url}/storage/avatar-upload/${avatarKey}`, avatarKey, finalUrl: `${service.url}/storage/avatars/${avatarKey}` };
  });

  service.route('PUT', '/storage/avatar-upload/:key', (ctx) => {
    const avatar = state.avatars.get(ctx.params.key);
    if (!avatar || avatar.bytes) throw new HttpError(404, 'Unknown upload');
    if (ctx.body.length === 0 || ctx.body.length > MAX_AVATAR_BYTES) throw new HttpError(413, 'The avatar is empty or too large');
    avatar.bytes = ctx.body;
    return { ok: true };
  });

  service.route('GET', '/storage/avatars/:key', (ctx) => {
    const avatar = state.avatars.get(ctx.params.key);
    if (!avatar?.bytes) throw new HttpError(404, 'Not found');
    return new RawReply(200, avatar.bytes, { 'content-type': avatar.contentType, 'cache-control': 'no-store' });
  });

  service.route('POST', '/api/user/avatar/confirm', (ctx) => {
    const user = ctx.user();
    const body = ctx.json() ?? {};
    const avatar = state.avatars.get(String(body.avatarKey ?? ''));
    if (!avatar || avatar.userId !== user.id || !avatar.bytes) throw new HttpError(400, 'Upload the avatar before confirming it');
    const image = `${service.url}/storage/avatars/${body.avatarKey}`;
    state.userImages.set(user.id, image);
    return { ok: true, image };
  });

  service.route('DELETE', '/api/user/avatar', (ctx) => {
    const user = ctx.user();
    state.userImages.delete(user.id);
    return { ok: true };
  });
}
