// File ids: the stable address of a file's document, blob and history on the
// service. Scoped ids carry an app's scope id so the service can group an
// app's files without seeing paths.

export const SCOPED_FILE_ID = /^s\.([0-9a-f]{32})\.([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})$/;

export function mintFileId(scopeId: string | null = null): string {
  const uuid = crypto.randomUUID().toLowerCase();
  return scopeId ? `s.${scopeId}.${uuid}` : uuid;
}

/** The 32-hex scope of a scoped id, else null. */
export function scopeOfFileId(fileId: string): string | null {
  return SCOPED_FILE_ID.exec(fileId)?.[1] ?? null;
}
