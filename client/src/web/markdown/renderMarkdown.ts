// Markdown to HTML that is safe to put in the page: GitHub-flavoured parsing,
// then a sanitiser of its own (hooks set here never reach other users of the
// library, and theirs never reach this one).
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify';
import { Marked } from 'marked';

// Image maps are links the click handler would not see; class, id and name
// would let a file borrow the program's own styles or shadow its globals.
const FORBID_TAGS = ['style', 'form', 'iframe', 'object', 'embed', 'link', 'meta', 'map', 'area'];
const FORBID_ATTR = ['style', 'class', 'id', 'name', 'usemap'];

/** Deepest blockquote run, and widest indentation, parsed as Markdown; beyond them the parser's time and stack run away. */
export const MAX_QUOTE_DEPTH = 100;
export const MAX_INDENT_COLUMNS = 400;
/** Longest text previewed (UTF-16 units, about 1 MB of ASCII). */
export const MAX_PREVIEW_LENGTH = 1_000_000;

const parser = new Marked({ gfm: true, async: false });

let purifier: Purifier | null = null;

function markdownPurifier(): Purifier {
  if (purifier) return purifier;
  const own = DOMPurify(window);
  own.addHook('afterSanitizeAttributes', (node) => {
    if (node.hasAttribute('href')) {
      node.setAttribute('target', '_blank');
      node.setAttribute('rel', 'noopener noreferrer nofollow');
    }
  });
  purifier = own;
  return own;
}

/** Whether some line opens more blockquotes, or indents further, than the parser is given. */
export function nestedTooDeeply(text: string): boolean {
  let quotes = 0;
  let columns = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10 || c === 13) {
      quotes = 0;
      columns = 0;
    } else if (c === 62 /* > */) {
      if (++quotes > MAX_QUOTE_DEPTH) return true;
      columns++;
    } else if (c === 32) {
      if (++columns > MAX_INDENT_COLUMNS) return true;
    } else if (c === 9) {
      columns += 4 - (columns % 4);
      if (columns > MAX_INDENT_COLUMNS) return true;
    } else {
      // The rest of the line is content: skip to its end.
      const end = text.indexOf('\n', i);
      if (end === -1) return false;
      i = end - 1;
    }
  }
  return false;
}

function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function asPlainText(text: string): string {
  return `<pre class="qv-md-plain">${escapeHtml(text)}</pre>`;
}

export type MarkdownRendering =
  | { kind: 'html'; html: string }
  | { kind: 'text'; html: string; note: string }
  | { kind: 'refused'; note: string };

export const DEEP_NOTE = 'This Markdown is nested too deeply to preview, so it is shown as plain text.';
export const LARGE_NOTE = 'This Markdown is too large to preview.';

/**
 * The preview of a text: sanitised HTML; the text itself, escaped, when its
 * nesting is beyond what the parser is given or the parser fails on it; or a
 * refusal when it is too large to render at once.
 */
export function renderMarkdownPreview(text: string): MarkdownRendering {
  if (text.length > MAX_PREVIEW_LENGTH) return { kind: 'refused', note: LARGE_NOTE };
  if (nestedTooDeeply(text)) return { kind: 'text', html: asPlainText(text), note: DEEP_NOTE };
  try {
    return { kind: 'html', html: sanitiseHtml(parser.parse(text, { async: false }) as string) };
  } catch {
    // A construct the parser recurses on without bound (a run of thousands of "*").
    return { kind: 'text', html: asPlainText(text), note: DEEP_NOTE };
  }
}

function sanitiseHtml(html: string): string {
  return markdownPurifier().sanitize(html, {
    USE_PROFILES: { html: true },
    FORBID_TAGS,
    FORBID_ATTR,
  }) as string;
}

export function renderMarkdown(text: string): string {
  const rendered = renderMarkdownPreview(text);
  return rendered.kind === 'refused' ? `<p>${escapeHtml(rendered.note)}</p>` : rendered.html;
}
