// Which paths are stored as encrypted blobs rather than synced text.

export const BINARY_EXTENSIONS: ReadonlySet<string> = new Set([
  '.png', '.jpg', '.jpeg', '.gif', '.ico', '.webp', '.avif', '.bmp', '.tiff', '.tif',
  '.woff', '.woff2', '.ttf', '.eot', '.otf', '.pdf', '.zip', '.gz', '.tar', '.bz2',
  '.xz', '.7z', '.rar', '.mp3', '.mp4', '.mov', '.avi', '.webm', '.ogg', '.wav',
  '.flac', '.exe', '.dll', '.so', '.dylib', '.a', '.sqlite', '.db', '.psd', '.ai',
  '.sketch', '.fig',
]);

const APP_CODE_PATH = /^_qvApps\/[^/]+\/code\//;

export function isBinaryPath(path: string): boolean {
  const dot = path.lastIndexOf('.');
  return dot >= 0 && BINARY_EXTENSIONS.has(path.slice(dot).toLowerCase());
}

export function isAppCodePath(path: string): boolean {
  return APP_CODE_PATH.test(path);
}

/** Always stored as blobs, whatever their content. */
export function isBlobPath(path: string): boolean {
  return isBinaryPath(path) || isAppCodePath(path);
}

export function isBlobEntry(path: string, kind: string | null | undefined): boolean {
  return kind === 'blob' || isBlobPath(path);
}
