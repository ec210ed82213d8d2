// What the read-only viewer shows of a long text.

export const MAX_SHOWN_LINES = 5000;
export const MAX_LINE_CHARS = 2000;
export const CUT_MARK = ' …';

export interface ShownText {
  lines: string[];
  /** Lines left out after the shown ones. */
  more: number;
}

export function shownText(text: string): ShownText {
  const all = text.split('\n');
  const lines = all.slice(0, MAX_SHOWN_LINES).map((line) => (line.length > MAX_LINE_CHARS ? line.slice(0, MAX_LINE_CHARS) + CUT_MARK : line));
  return { lines, more: all.length - lines.length };
}

export function moreLinesNote(more: number): string {
  return `${more} more lines · download the file to see all of it`;
}
