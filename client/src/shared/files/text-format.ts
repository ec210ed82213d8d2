// Small text helpers shared by the file model and service calls.

const utf8 = new TextEncoder();

/** UTF-8 length: what sizeBytes records for text and the size limits compare. */
export function byteLength(text: string): number {
  return utf8.encode(text).length;
}

/** Each "/"-separated segment URI-component encoded. */
export function encodePath(path: string): string {
  return path.split('/').map(encodeURIComponent).join('/');
}
