// Custom icon marks are untrusted SVG from an app's manifest. A text check
// refuses anything with scripts, handlers, styles or outside references; what
// passes is rebuilt from an allow-list and handed to the page as DOM nodes,
// never as markup.
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify';

export const MAX_SVG_ICON_CHARS = 16_384;

const REFUSED_FRAGMENTS = [
  '<script', '</script', '<foreignobject', '<iframe', '<image', '<use', '<style', '<a ', '<a>', '<a/', '<set', '<animate',
  'javascript:', '<!doctype', '<!entity', 'xlink:href',
];
// A blank or a slash both end an element name or an attribute in the parser.
const EVENT_HANDLER = /[\s/]on[a-z]+\s*=/i;
const HREF = /[\s/]href\s*=/i;
const STYLE_ATTRIBUTE = /[\s/]style\s*=/i;
const FOREIGN_URL = /url\(\s*['"]?(?!#)/i;
const FRAME_START = /^<svg[\s>]/i;
const FRAME_END = /<\/svg>\s*$/i;
const KEEP_COLOURS = new Set(['none', 'transparent', 'currentcolor']);

function recolourAttributes(text: string, quote: '"' | "'"): string {
  const pattern = new RegExp(`(\\s(?:fill|stroke)\\s*=\\s*)${quote}([^${quote}]*)${quote}`, 'gi');
  return text.replace(pattern, (whole, head: string, value: string) =>
    KEEP_COLOURS.has(value.trim().toLowerCase()) ? whole : `${head}${quote}currentColor${quote}`);
}

/** The recoloured text of an acceptable mark, or null when any refusal rule hits. */
export function sanitizeSvgIcon(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const trimmed = text.trim();
  if (trimmed === '' || trimmed.length > MAX_SVG_ICON_CHARS) return null;
  if (!FRAME_START.test(trimmed) || !FRAME_END.test(trimmed)) return null;
  const lower = trimmed.toLowerCase();
  if (REFUSED_FRAGMENTS.some((fragment) => lower.includes(fragment))) return null;
  if (EVENT_HANDLER.test(trimmed) || HREF.test(trimmed) || STYLE_ATTRIBUTE.test(trimmed) || FOREIGN_URL.test(trimmed)) return null;
  return recolourAttributes(recolourAttributes(trimmed, '"'), "'");
}

const FORBID_TAGS = [
  'a', 'use', 'image', 'foreignObject', 'style', 'script', 'set', 'animate', 'animateMotion', 'animateTransform', 'animateColor',
  'feImage', 'iframe', 'switch',
];
const FORBID_ATTR = ['style', 'href', 'xlink:href', 'class', 'id', 'overflow', 'filter', 'mask', 'clip-path'];

let purifier: Purifier | null = null;

function iconPurifier(): Purifier {
  if (purifier) return purifier;
  const own = DOMPurify(window);
  own.addHook('uponSanitizeAttribute', (_node, data) => {
    if (/^on/i.test(data.attrName) || /url\(/i.test(data.attrValue)) data.keepAttr = false;
  });
  purifier = own;
  return own;
}

/**
 * The mark as a detached <svg> element that fills its box, or null. Only
 * allow-listed SVG elements and attributes survive; the root's own size is
 * replaced so a huge width cannot spill over the window.
 */
export function svgIconNode(text: unknown, doc: Document = document): SVGSVGElement | null {
  const clean = sanitizeSvgIcon(text);
  if (clean === null) return null;
  const fragment = iconPurifier().sanitize(clean, {
    USE_PROFILES: { svg: true, svgFilters: false },
    FORBID_TAGS,
    FORBID_ATTR,
    RETURN_DOM_FRAGMENT: true,
  }) as DocumentFragment;
  const root = fragment.firstElementChild;
  if (!root || root.localName !== 'svg' || root.namespaceURI !== 'http://www.w3.org/2000/svg') return null;
  const svg = doc.importNode(root, true) as SVGSVGElement;
  const width = svg.getAttribute('width');
  const height = svg.getAttribute('height');
  if (!svg.hasAttribute('viewBox')) {
    const w = Number.parseFloat(width ?? '');
    const h = Number.parseFloat(height ?? '');
    svg.setAttribute('viewBox', w > 0 && h > 0 && w <= 4096 && h <= 4096 ? `0 0 ${w} ${h}` : '0 0 24 24');
  }
  for (const attr of ['x', 'y', 'preserveAspectRatio']) svg.removeAttribute(attr);
  svg.setAttribute('width', '100%');
  svg.setAttribute('height', '100%');
  svg.setAttribute('overflow', 'hidden');
  svg.setAttribute('aria-hidden', 'true');
  return svg;
}
