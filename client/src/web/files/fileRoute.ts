// File routes carry the path with each segment encoded, so "%", "#" and "?"
// in a name survive the trip through the address.
import { encodePath } from '../../shared/files/text-format.ts';

export function fileRoute(routePrefix: string, path: string): string {
  return `${routePrefix}/f/${encodePath(path)}`;
}

export function appRoute(routePrefix: string, name: string): string {
  return `${routePrefix}/app/${encodeURIComponent(name)}`;
}

function decoded(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** Each segment decoded on its own: a stray "%" only keeps that segment as it is. */
export function decodePath(text: string): string {
  return text.split('/').map(decoded).join('/');
}

export { decoded as decodeSegment };
