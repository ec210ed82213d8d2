// Values that go into request URLs. Ids and names can come from links, gallery
// records or other users, so none of them may add a path segment, climb with
// "..", or start a query; ordinary values keep their exact bytes.

function isDotSegment(value: string): boolean {
  return value === '.' || value === '..';
}

function requireSegment(value: unknown, what: string): string {
  const text = String(value ?? '');
  if (text === '' || isDotSegment(text)) throw new Error(`Invalid ${what}: ${JSON.stringify(text)}`);
  return text;
}

// Everything RFC 3986 allows in a path segment stays as it is.
const SEGMENT_SAFE = /[A-Za-z0-9\-._~!$&'()*+,;=:@]/;

/** An id, handle or slug as one path segment (unchanged when it is well-formed). */
export function idSegment(value: unknown, what = 'id'): string {
  const text = requireSegment(value, what);
  let out = '';
  for (const ch of text) out += SEGMENT_SAFE.test(ch) ? ch : encodeURIComponent(ch);
  return out;
}

/** A name, e-mail or version as one URI-component-encoded path segment. */
export function encodedSegment(value: unknown, what = 'name'): string {
  return encodeURIComponent(requireSegment(value, what));
}

/** Each "/"-separated segment URI-component-encoded, joined with "/". */
export function encodePath(path: string): string {
  return path
    .split('/')
    .map((segment) => encodeURIComponent(segment))
    .join('/');
}

/** encodePath for a path that goes into a request: ".." and "." segments are refused. */
export function safeEncodePath(path: unknown, what = 'path'): string {
  const text = requireSegment(path, what);
  if (text.split('/').some(isDotSegment)) throw new Error(`Invalid ${what}: ${JSON.stringify(text)}`);
  return encodePath(text);
}

/** A query value; "/", ":" and "@" stay readable, anything that could end or change it ("&", "#", "+", "%"…) is encoded. */
export function queryValue(value: unknown): string {
  return encodeURIComponent(String(value ?? ''))
    .replace(/%2F/gi, '/')
    .replace(/%3A/gi, ':')
    .replace(/%40/g, '@');
}
