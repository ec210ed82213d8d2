// The one check for every place a name is typed: a name that the tree could
// not show, or that leaves the workspace, is refused before anything is written.

export type PathCheck = { ok: true; path: string } | { ok: false; error: string };

export const EMPTY_NAME = 'Type a name.';
export const EMPTY_SEGMENT = 'A name can’t have an empty part between slashes.';
export const DOT_SEGMENT = '“.” and “..” can’t be used as names.';
export const CONTROL_CHARACTER = 'Names can’t contain control characters.';
export const NUL_CHARACTER = 'Names can’t contain a NUL character.';
export const RESERVED_PREFIX = 'Names starting with “_qv” are reserved for the workspace itself.';

// C0 controls and DEL; the NUL has a text of its own.
const CONTROL = /[\u0001-\u001f\u007f]/;

/** Trims the text and its leading and trailing slashes, then checks every segment. */
export function checkTypedPath(text: string): PathCheck {
  if (text.includes('\u0000')) return { ok: false, error: NUL_CHARACTER };
  if (CONTROL.test(text)) return { ok: false, error: CONTROL_CHARACTER };
  const path = text.trim().replace(/^\/+/, '').replace(/\/+$/, '');
  if (path === '') return { ok: false, error: EMPTY_NAME };
  const segments = path.split('/');
  for (const segment of segments) {
    if (segment.trim() === '') return { ok: false, error: EMPTY_SEGMENT };
    if (segment === '.' || segment === '..') return { ok: false, error: DOT_SEGMENT };
  }
  if (segments[0].startsWith('_qv')) return { ok: false, error: RESERVED_PREFIX };
  return { ok: true, path };
}

export function lastSegment(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** The refusal of a name that is taken. */
export function alreadyExists(path: string): string {
  return `${lastSegment(path)} already exists.`;
}

/** The toast of a rename onto a name that is taken: the name in straight double quotes. */
export function takenName(path: string): string {
  return `"${lastSegment(path)}" already exists.`;
}
