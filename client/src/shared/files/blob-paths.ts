// Which paths are stored as encrypted blobs rather than synced text.

/** Extensions of binary formats (images, fonts, archives, media, executables, databases, design files). */
const BINARY_EXTENSION =
  /\.(png|jpe?g|gif|ico|webp|avif|bmp|tiff?|woff2?|ttf|eot|otf|pdf|zip|gz|tar|bz2|xz|7z|rar|mp[34]|mov|avi|webm|ogg|wav|flac|exe|dll|so|dylib|a|sqlite|db|psd|ai|sketch|fig)$/;

const APP_CODE_PATH = /^_qvApps\/[^/]+\/code\//;

export function isBinaryPath(path: string): boolean {
  return BINARY_EXTENSION.test(path.toLowerCase());
}

export function isAppCodePath(path: string): boolean {
  return APP_CODE_PATH.test(path);
}

/** Always stored as blobs, whatever their content. (Both tests spelled out: the app runtime needs only this one.) */
export function isBlobPath(path: string): boolean {
  return BINARY_EXTENSION.test(path.toLowerCase()) || APP_CODE_PATH.test(path);
}

export function isBlobEntry(path: string, kind: string | null | undefined): boolean {
  return kind === 'blob' || isBlobPath(path);
}
