// serviceApi: one method per service endpoint under /api/. "JSON" methods go
// through apiJson (reject on a non-2xx status); "raw" ones return the Response.
import { apiFetch, apiJson, discardBody, serviceFetch } from './request.ts';
import { encodedSegment, idSegment, queryValue, safeEncodePath } from './pathParts.ts';

type Fields = Record<string, unknown>;

const ws = (id: unknown) => `/api/workspaces/${idSegment(id, 'workspace id')}`;
const gallery = (galleryId: unknown) => `/api/gallery/apps/${idSegment(galleryId, 'gallery id')}`;

function json(method: string, body: unknown): RequestInit {
  return { method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
}

const GET: RequestInit = { method: 'GET' };
const DELETE: RequestInit = { method: 'DELETE' };
const POST: RequestInit = { method: 'POST' };

// Upload URL request, PUT of the file (without our bearer), then confirmation.
async function threeStepUpload(urlPath: string, confirmPath: string, file: Blob): Promise<any> {
  const target = await apiJson<{ uploadUrl: string; avatarKey: string; finalUrl: string }>(
    `${urlPath}?contentType=${queryValue(file.type)}`,
    POST,
  );
  const put = await serviceFetch(target.uploadUrl, {
    method: 'PUT',
    headers: { 'Content-Type': file.type },
    body: file,
  });
  await discardBody(put);
  if (put.status < 200 || put.status > 299) throw new Error(`Upload failed: ${put.status}`);
  return apiJson(confirmPath, json('POST', { avatarKey: target.avatarKey, finalUrl: target.finalUrl }));
}

function versionQuery(version: unknown): string {
  if (version === undefined || version === null || version === '') return '';
  return `?v=${queryValue(version)}`;
}

export interface HistoryOptions {
  fromSeq?: number;
  limit?: number;
}

export interface GalleryBrowseOptions {
  q?: string;
  sort?: string;
  tag?: string;
  limit?: number;
  offset?: number;
  includeMine?: boolean;
}

export const serviceApi = {
  health: async () => apiJson('/api/health', GET),
  listWorkspaces: async () => apiJson('/api/workspaces', GET),
  getWorkspace: async (id: string) => apiJson(ws(id), GET),
  workspaceUsage: async (id: string) => apiJson(`${ws(id)}/usage`, GET),
  createWorkspace: async (fields: Fields) => apiFetch('/api/workspaces', json('POST', fields)),
  renameWorkspace: async (id: string, name: string) => apiFetch(ws(id), json('PATCH', { name })),
  updateWorkspace: async (id: string, fields: Fields) => apiFetch(ws(id), json('PATCH', fields)),
  deleteWorkspace: async (id: string) => apiFetch(ws(id), DELETE),
  uploadWorkspaceAvatar: async (id: string, file: Blob) =>
    threeStepUpload(`${ws(id)}/avatar-upload-url`, `${ws(id)}/avatar/confirm`, file),
  removeWorkspaceAvatar: async (id: string) => apiFetch(`${ws(id)}/avatar`, DELETE),
  setWorkspaceLogo: async (id: string, image: unknown) => apiJson(`${ws(id)}/logo`, json('POST', { image })),
  changeWorkspaceSlug: async (id: string, slug: string) => apiJson(`${ws(id)}/slug`, json('POST', { slug })),
  getMyIdentity: async () => apiJson('/api/keys/identity/mine', GET),
  setupIdentity: async (envelope: unknown) => apiJson('/api/keys/identity', json('POST', envelope)),
  setWorkspaceEncryptionPolicy: async (id: string, autoGrant: boolean) =>
    apiJson(`${ws(id)}/encryption-policy`, json('POST', { autoGrant })),
  getInviteeKey: async (id: string, email: string) =>
    apiJson(`${ws(id)}/invitee-key?email=${encodeURIComponent(email)}`, GET),
  revokeWorkspaceKeyGrant: async (id: string, userId: string) =>
    apiJson(`${ws(id)}/keygrants/revoke`, json('POST', { userId })),
  getLegacyOrgGrant: async (id: string) => apiJson(`${ws(id)}/legacy-org-grant`, GET),
  getMyWorkspaceKey: async (id: string) => apiJson(`${ws(id)}/key/mine`, GET),
  listWorkspaceKeys: async (id: string) => apiJson(`${ws(id)}/keys`, GET),
  putWorkspaceKeyGrants: async (id: string, grants: unknown, extra: Fields = {}) =>
    apiJson(`${ws(id)}/keygrants`, json('POST', { grants, ...extra })),
  getPeople: async (id: string) => apiJson(`${ws(id)}/people`, GET),
  putPerson: async (id: string, email: string, fields: Fields) =>
    apiFetch(`${ws(id)}/people/${encodedSegment(email, 'e-mail address')}`, json('PUT', fields)),
  removePerson: async (id: string, email: string) =>
    apiFetch(`${ws(id)}/people/${encodedSegment(email, 'e-mail address')}`, DELETE),
  inviteToWorkspace: async (id: string, email: string, role = 'member') =>
    apiFetch('/api/auth/organization/invite-member', json('POST', { email, role, organizationId: id })),
  cancelWorkspaceInvitation: async (invitationId: string) =>
    apiFetch('/api/auth/organization/cancel-invitation', json('POST', { invitationId })),
  acceptWorkspaceInvitation: async (invitationId: string) =>
    apiFetch('/api/auth/organization/accept-invitation', json('POST', { invitationId })),
  listMyInvitations: async () => apiJson('/api/auth/organization/list-user-invitations', GET),
  updateWorkspaceLocalPath: async (id: string, localPath: string, action = 'update') =>
    apiJson(`${ws(id)}/local-path?localPath=${encodeURIComponent(localPath)}&action=${queryValue(action)}`, { method: 'PUT' }),
  listMembers: async (id: string) => apiJson(`${ws(id)}/members`, GET),
  listAgentSeats: async (id: string) => apiJson(`${ws(id)}/agent-seats`, GET),
  createAgentSeat: async (id: string, fields: Fields) => apiJson(`${ws(id)}/agent-seats`, json('POST', fields)),
  revokeAgentSeat: async (id: string, seatId: string) =>
    apiJson(`${ws(id)}/agent-seats/${idSegment(seatId, 'seat id')}`, DELETE),
  addMember: async (id: string, email: string, role = 'member') =>
    apiFetch(`${ws(id)}/members`, json('POST', { email, role })),
  updateMemberRole: async (id: string, userId: string, role: string) =>
    apiFetch(`${ws(id)}/members/${idSegment(userId, 'user id')}`, json('PATCH', { role })),
  removeMember: async (id: string, userId: string) =>
    apiFetch(`${ws(id)}/members/${idSegment(userId, 'user id')}`, DELETE),
  listTree: async (id: string) => apiJson(`${ws(id)}/tree`, GET),
  deleteFile: async (id: string, fileId: string) =>
    apiFetch(`${ws(id)}/files/${safeEncodePath(fileId, 'file id')}`, DELETE),
  getMe: async () => apiJson('/api/user/me', GET),
  updateProfile: async (name: string) => apiFetch('/api/user/profile', json('PATCH', { name })),
  updatePreferences: async (changes: Fields) => apiJson('/api/user/preferences', json('PATCH', changes)),
  changePassword: async (currentPassword: string, newPassword: string) =>
    apiFetch('/api/user/password', json('POST', { currentPassword, newPassword })),
  uploadAvatar: async (file: Blob) => threeStepUpload('/api/user/avatar-upload-url', '/api/user/avatar/confirm', file),
  removeAvatar: async () => apiFetch('/api/user/avatar', DELETE),
  getFileUploadUrl: async (id: string, fileId: string, contentType = 'application/octet-stream') =>
    apiJson(`${ws(id)}/upload-url?path=${queryValue(fileId)}&contentType=${queryValue(contentType)}`, POST),
  recordBlob: async (id: string, record: unknown) => apiJson(`${ws(id)}/blobs/record`, json('POST', record)),
  getFileDownloadUrl: async (id: string, fileId: string) =>
    apiJson(`${ws(id)}/download-url?path=${queryValue(fileId)}`, POST),
  getFileHistory: async (id: string, fileId: string, { fromSeq, limit }: HistoryOptions = {}) => {
    const params: string[] = [];
    if (fromSeq) params.push(`fromSeq=${queryValue(fromSeq)}`);
    if (limit) params.push(`limit=${queryValue(limit)}`);
    const query = params.length ? `?${params.join('&')}` : '';
    return apiJson(`${ws(id)}/history/${encodedSegment(fileId, 'file id')}${query}`, GET);
  },
  listSessions: async () => apiJson('/api/auth/list-sessions', GET),
  revokeSession: async (token: string) => apiJson('/api/auth/revoke-session', json('POST', { token })),
  getScopes: async (id: string) => apiJson(`${ws(id)}/scopes`, GET),
  setScope: async (id: string, scopeId: string, fields: Fields) =>
    apiJson(`${ws(id)}/scopes/${idSegment(scopeId, 'scope id')}`, json('PUT', fields)),
  relabelFiles: async (id: string, fileIds: string[], scopeId: string) =>
    apiJson(`${ws(id)}/files/scope`, json('POST', { fileIds, scopeId })),
  galleryBrowse: async ({ q, sort, tag, limit, offset, includeMine }: GalleryBrowseOptions = {}) => {
    const params: string[] = [];
    if (q) params.push(`q=${encodeURIComponent(q)}`);
    if (sort) params.push(`sort=${encodeURIComponent(sort)}`);
    if (tag) params.push(`tag=${encodeURIComponent(tag)}`);
    if (limit) params.push(`limit=${queryValue(limit)}`);
    if (offset) params.push(`offset=${queryValue(offset)}`);
    if (includeMine === true) params.push('include=mine');
    return apiJson(`/api/gallery${params.length ? `?${params.join('&')}` : ''}`, GET);
  },
  galleryTags: async () => apiJson('/api/gallery/tags', GET),
  galleryVersions: async (galleryIds: string[]) => {
    if (galleryIds.length === 0) return { versions: {} };
    return apiJson(`/api/gallery/versions?ids=${encodeURIComponent(galleryIds.join(','))}`, GET);
  },
  galleryDetail: async (galleryId: string) => apiJson(gallery(galleryId), GET),
  galleryDetailByPath: async (handle: string, slug: string) =>
    apiJson(`/api/gallery/by-path/${idSegment(handle, 'handle')}/${idSegment(slug, 'slug')}`, GET),
  galleryLaunch: async (galleryId: string, version?: string) =>
    apiJson(`${gallery(galleryId)}/launch${versionQuery(version)}`, POST),
  gallerySource: async (galleryId: string, version?: string) =>
    apiJson(`${gallery(galleryId)}/source${versionQuery(version)}`, GET),
  galleryInstallManifest: async (galleryId: string, version?: string) =>
    apiJson(`${gallery(galleryId)}/install-manifest${versionQuery(version)}`, GET),
  galleryPublish: async (fields: Fields) => apiJson('/api/gallery/publish', json('POST', fields)),
  // Raw: the caller checks the bytes against the hash they are asked for by.
  galleryBlob: async (hash: string) => apiFetch(`/api/gallery/blob/${idSegment(hash, 'blob hash')}`, GET),
  galleryRevise: async (galleryId: string, overrides: unknown) =>
    apiJson(`${gallery(galleryId)}/revise`, json('POST', { overrides })),
  galleryStar: async (galleryId: string, starred: boolean) =>
    apiJson(`${gallery(galleryId)}/star`, starred ? POST : DELETE),
  galleryRecordFork: async (galleryId: string, workspaceId: string) =>
    apiJson(`${gallery(galleryId)}/forks`, json('POST', { workspaceId })),
  galleryRecordForkRemoved: async (galleryId: string, workspaceId: string) =>
    apiJson(`${gallery(galleryId)}/forks/remove`, json('POST', { workspaceId })),
  galleryUnlistVersion: async (galleryId: string, version: string) =>
    apiJson(`${gallery(galleryId)}/versions/${encodedSegment(version, 'version')}`, DELETE),
  galleryDeleteApp: async (galleryId: string) => apiJson(gallery(galleryId), DELETE),
  galleryTransferApp: async (galleryId: string, fields: Fields) =>
    apiJson(`${gallery(galleryId)}/transfer`, json('POST', fields)),
  galleryMine: async () => apiJson('/api/gallery/mine', GET),
  galleryUpdateApp: async (galleryId: string, fields: Fields) => apiJson(gallery(galleryId), json('PATCH', fields)),
  getAppFrameOrigin: async (id: string, appName: string) =>
    apiJson(`${ws(id)}/apps/${encodedSegment(appName, 'app name')}/frame-origin`, GET),
};

export type ServiceApi = typeof serviceApi;
