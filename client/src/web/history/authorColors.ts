// Blame colours: the n-th distinct author of a version, top to bottom, gets
// the n-th hue; lines of no known signer get none and take no hue.
import type { BlamedLine } from './frames.ts';

export const AUTHOR_HUES = [205, 32, 145, 330, 265, 95, 0, 175, 50, 300];

export const UNKNOWN_AUTHOR = 'Unknown author';

export function authorColors(lines: readonly BlamedLine[]): Map<string, string> {
  const colors = new Map<string, string>();
  for (const line of lines) {
    if (line.author === null || colors.has(line.author)) continue;
    colors.set(line.author, `hsl(${AUTHOR_HUES[colors.size % AUTHOR_HUES.length]} 55% 52%)`);
  }
  return colors;
}

export function authorName(names: ReadonlyMap<string, string>, author: string | null): string {
  return (author !== null && names.get(author)) || UNKNOWN_AUTHOR;
}
