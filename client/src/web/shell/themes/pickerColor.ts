// The colour picker takes only "#rrggbb"; theme values are any CSS colour
// (hex, rgb(), oklch(), with or without alpha), so the webview resolves them.

const HEX = /^#[0-9a-fA-F]{6}$/;
const LEGACY_RGB = /^rgba?\(\s*(-?[\d.]+)[\s,]+(-?[\d.]+)[\s,]+(-?[\d.]+)/i;
// The alpha part of a space-separated colour function: "oklch(l c h / a)".
const SLASH_ALPHA = /\s*\/[^)]*\)\s*$/;

const toHex = (channels: number[]) =>
  `#${channels.map((n) => Math.min(255, Math.max(0, Math.round(n))).toString(16).padStart(2, '0')).join('')}`;

/** The computed colour of the value, or null when it is not a colour at all. */
function computedColor(value: string, doc: Document): string | null {
  const probe = doc.createElement('span');
  probe.style.color = value;
  // An invalid value leaves the property empty (and would inherit the text colour).
  if (!probe.style.color) return null;
  probe.style.display = 'none';
  doc.body.append(probe);
  try {
    return doc.defaultView?.getComputedStyle(probe).color ?? null;
  } catch {
    return null;
  } finally {
    probe.remove();
  }
}

const pixels = new WeakMap<Document, CanvasRenderingContext2D | null>();

function pixelContext(doc: Document): CanvasRenderingContext2D | null {
  if (!pixels.has(doc)) {
    const canvas = doc.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    let context: CanvasRenderingContext2D | null = null;
    try {
      context = canvas.getContext('2d', { willReadFrequently: true });
    } catch {
      context = null;
    }
    pixels.set(doc, context);
  }
  return pixels.get(doc) ?? null;
}

/**
 * The colour painted on one pixel and read back as sRGB: this converts any
 * colour space the webview knows. The alpha is dropped first, since the
 * picker shows the colour itself and a faint pixel would lose its channels.
 */
function paintedColor(color: string, doc: Document): string | null {
  const context = pixelContext(doc);
  if (!context) return null;
  try {
    context.clearRect(0, 0, 1, 1);
    context.fillStyle = '#000000';
    context.fillStyle = color.replace(SLASH_ALPHA, ')');
    context.fillRect(0, 0, 1, 1);
    const [r, g, b] = context.getImageData(0, 0, 1, 1).data;
    return toHex([r, g, b]);
  } catch {
    return null;
  }
}

/** The colour as "#rrggbb" for the picker; "#000000" when it is not a colour. */
export function pickerColor(value: string, doc: Document = document): string {
  if (HEX.test(value)) return value;
  const computed = computedColor(value, doc);
  if (!computed) return '#000000';
  const rgb = LEGACY_RGB.exec(computed);
  if (rgb) return toHex([Number(rgb[1]), Number(rgb[2]), Number(rgb[3])]);
  return paintedColor(computed, doc) ?? '#000000';
}
