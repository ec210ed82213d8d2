// Markdown to HTML that is safe to put in the page: GitHub-flavoured parsing,
// then a sanitiser of its own (hooks set here never reach other users of the
// library, and theirs never reach this one).
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify';
import { Marked } from 'marked';

const FORBID_TAGS = ['style', 'form', 'iframe', 'object', 'embed', 'link', 'meta'];

const parser = new Marked({ gfm: true, async: false });

let purifier: Purifier | null = null;

function markdownPurifier(): Purifier {
  if (purifier) return purifier;
  const own = DOMPurify(window);
  own.addHook('afterSanitizeAttributes', (node) => {
    if (node.tagName === 'A' && node.hasAttribute('href')) {
      node.setAttribute('target', '_blank');
      node.setAttribute('rel', 'noopener noreferrer nofollow');
    }
  });
  purifier = own;
  return own;
}

export function renderMarkdown(text: string): string {
  const html = parser.parse(text, { async: false }) as string;
  return markdownPurifier().sanitize(html, {
    USE_PROFILES: { html: true },
    FORBID_TAGS,
    FORBID_ATTR: ['style'],
  }) as string;
}
