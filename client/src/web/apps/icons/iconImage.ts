// An app's tile as a self-contained SVG document and as PNG rasters of it,
// for places without the page's theme (desktop launcher icons).
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { isSha256Hex } from '../../../shared/apps/app-names.ts';
import { lineIconComponent } from './lineIcons.ts';
import { sanitizeSvgIcon } from './svgIcon.ts';
import { monogram, tileColors, type TileInput } from './tileColors.ts';
import { fetchVerifiedGalleryBlob } from './galleryImages.ts';

export type IconFrame = 'full-bleed' | 'macos';

export interface RenderOptions {
  frame: IconFrame;
  size?: number;
  shapeOnly?: boolean;
  assetHref?: string;
}

const SVG_NS = 'http://www.w3.org/2000/svg';
const LETTER_FONT = 'system-ui, -apple-system, Helvetica, Arial, sans-serif';
const SHAPE = 80.5;
const LINE_BOX = 0.54;
const SVG_BOX = 0.6;
const MACOS_BOX = 0.55;
const LETTER = 0.42;

export function escapeAttr(value: string | number): string {
  return String(value).replace(/[<>&"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const n = (v: number) => Number(v.toFixed(3));

/** The squircle's outline through 181 points, in canvas units. */
export function macosShapePath(scale = 1): string {
  const half = SHAPE / 2;
  const centre = 50;
  const points: string[] = [];
  for (let i = 0; i <= 180; i++) {
    const t = (i / 180) * 2 * Math.PI;
    const c = Math.cos(t);
    const s = Math.sin(t);
    const x = centre + half * Math.sign(c) * Math.abs(c) ** (2 / 5);
    const y = centre + half * Math.sign(s) * Math.abs(s) ** (2 / 5);
    points.push(`${i === 0 ? 'M' : 'L'}${n(x * scale)} ${n(y * scale)}`);
  }
  return `${points.join(' ')} Z`;
}

function lineIconInner(name: string, strokeWidth: number, colour: string): string {
  const markup = renderToStaticMarkup(createElement(lineIconComponent(name), { size: 24, strokeWidth, color: colour }));
  return markup.replace(/^<svg[^>]*>/, '').replace(/<\/svg>$/, '');
}

function glyphBox(box: number, area: number): { x: number; y: number; size: number } {
  const size = area * box;
  return { x: n(50 - size / 2), y: n(50 - size / 2), size: n(size) };
}

function reframedSvg(text: string, colour: string, weight: number, at: { x: number; y: number; size: number }): string | null {
  const clean = sanitizeSvgIcon(text);
  if (clean === null) return null;
  const open = /^<svg\b([^>]*)>/i.exec(clean);
  if (!open) return null;
  const attrs = open[1];
  const attr = (name: string) => new RegExp(`\\s${name}\\s*=\\s*["']([^"']*)["']`, 'i').exec(attrs)?.[1];
  const width = Number.parseFloat(attr('width') ?? '');
  const height = Number.parseFloat(attr('height') ?? '');
  const viewBox = attr('viewBox') ?? (width > 0 && height > 0 ? `0 0 ${width} ${height}` : '0 0 24 24');
  const kept = attrs.replace(/\s(?:x|y|width|height|viewBox|preserveAspectRatio|xmlns)\s*=\s*("[^"]*"|'[^']*')/gi, '');
  const body = clean.slice(open[0].length).replace(/<\/svg>\s*$/i, '');
  const inner = `<svg${kept} x="${at.x}" y="${at.y}" width="${at.size}" height="${at.size}" viewBox="${escapeAttr(viewBox)}">${body}</svg>`;
  return inner
    .replace(/currentColor/g, colour)
    .replace(/(stroke-width\s*=\s*["'])([\d.]+)(["'])/gi, (_m, a: string, v: string, b: string) => `${a}${n(Number(v) * weight)}${b}`);
}

function glyphMarkup(tileInput: TileInput, opts: RenderOptions, glyph: string): string {
  const macos = opts.frame === 'macos';
  const area = macos ? SHAPE : 100;
  const weight = macos ? 1.1 : 1;
  const icon = tileInput.icon;
  if (icon?.kind === 'asset' && opts.assetHref) {
    const clip = macos ? ' clip-path="url(#qv-shape)"' : '';
    return `<image href="${escapeAttr(opts.assetHref)}" x="0" y="0" width="100" height="100" preserveAspectRatio="xMidYMid slice"${clip}/>`;
  }
  const lineAt = (name: string) => {
    const at = glyphBox(macos ? MACOS_BOX : LINE_BOX, area);
    return `<svg x="${at.x}" y="${at.y}" width="${at.size}" height="${at.size}" viewBox="0 0 24 24" fill="none" stroke="${escapeAttr(glyph)}" stroke-width="${n(2 * weight)}" stroke-linecap="round" stroke-linejoin="round">${lineIconInner(name, 2 * weight, glyph)}</svg>`;
  };
  if (icon?.kind === 'svg') return reframedSvg(icon.value, glyph, weight, glyphBox(macos ? MACOS_BOX : SVG_BOX, area)) ?? lineAt('shapes');
  if (icon?.kind === 'lucide') return lineAt(icon.value);
  const fontSize = n(area * LETTER);
  return `<text x="50" y="50" text-anchor="middle" dominant-baseline="central" font-family="${escapeAttr(LETTER_FONT)}" font-weight="600" font-size="${fontSize}" fill="${escapeAttr(glyph)}">${escapeAttr(monogram(tileInput.name))}</text>`;
}

export function renderIconSvg(tileInput: TileInput, opts: RenderOptions): string {
  const macos = opts.frame === 'macos';
  const { tile, glyph } = tileColors(tileInput, macos ? 40 : 42);
  const size = opts.size !== undefined ? ` width="${escapeAttr(opts.size)}" height="${escapeAttr(opts.size)}"` : '';
  const parts: string[] = [`<svg xmlns="${SVG_NS}" viewBox="0 0 100 100"${size}>`];
  if (!macos) {
    parts.push(`<rect x="0" y="0" width="100" height="100" fill="${escapeAttr(tile)}"/>`);
  } else {
    const path = macosShapePath();
    const offset = n(SHAPE * 0.035);
    const blur = n(0.55 * 0.06 * SHAPE);
    parts.push(
      '<defs>',
      `<linearGradient id="qv-fill" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${escapeAttr(tile)}"/><stop offset="1" stop-color="${escapeAttr(tile)}"/></linearGradient>`,
      '<linearGradient id="qv-shade" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#ffffff" stop-opacity="0.063"/><stop offset="1" stop-color="#000000" stop-opacity="0.0294"/></linearGradient>',
      '<linearGradient id="qv-sheen" x1="0" y1="0" x2="0" y2="0.5"><stop offset="0" stop-color="#ffffff" stop-opacity="0.22"/><stop offset="1" stop-color="#ffffff" stop-opacity="0"/></linearGradient>',
      `<filter id="qv-shadow" x="-20%" y="-20%" width="140%" height="140%"><feDropShadow dx="0" dy="${offset}" stdDeviation="${blur}" flood-color="#000000" flood-opacity="0.231"/></filter>`,
      `<clipPath id="qv-shape"><path d="${path}"/></clipPath>`,
      '</defs>',
      `<path d="${path}" fill="url(#qv-fill)" filter="url(#qv-shadow)"/>`,
      `<path d="${path}" fill="url(#qv-shade)"/>`,
      `<path d="${path}" fill="none" stroke="url(#qv-sheen)" stroke-width="${n(SHAPE * 0.016)}" clip-path="url(#qv-shape)"/>`,
      `<path d="${path}" fill="none" stroke="#000000" stroke-opacity="0.05" stroke-width="${n(SHAPE * 0.006)}"/>`,
    );
  }
  if (!opts.shapeOnly) parts.push(glyphMarkup(tileInput, opts, glyph));
  parts.push('</svg>');
  return parts.join('');
}

export interface IconRaster {
  size: number;
  blob: Blob;
  dataUrl: string;
}

export interface IconPng {
  size: number;
  data: string;
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('image did not load'));
    image.src = src;
  });
}

const svgDataUrl = (svg: string) => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;

function canvasBlob(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('no PNG'))), 'image/png'));
}

export async function rasterizeIcon(tileInput: TileInput, sizes: readonly number[], frame: IconFrame = 'full-bleed'): Promise<IconRaster[] | null> {
  try {
    let asset: HTMLImageElement | null = null;
    let drawn = tileInput;
    if (tileInput.icon?.kind === 'asset') {
      const url = isSha256Hex(tileInput.icon.hash) ? await fetchVerifiedGalleryBlob(tileInput.icon.hash).catch(() => null) : null;
      asset = url ? await loadImage(url).catch(() => null) : null;
      if (!asset) drawn = { ...tileInput, icon: null };
    }
    const macos = frame === 'macos';
    const rendered = asset ? null : await loadImage(svgDataUrl(renderIconSvg(drawn, { size: 512, frame })));
    const background = asset && macos ? await loadImage(svgDataUrl(renderIconSvg(tileInput, { size: 512, frame, shapeOnly: true }))) : null;
    const out: IconRaster[] = [];
    for (const size of sizes) {
      const canvas = document.createElement('canvas');
      canvas.width = size;
      canvas.height = size;
      const ctx = canvas.getContext('2d');
      if (!ctx) return null;
      if (asset && !macos) {
        ctx.fillStyle = tileColors(tileInput).tile;
        ctx.fillRect(0, 0, size, size);
        ctx.drawImage(asset, 0, 0, size, size);
      } else if (asset && background) {
        ctx.drawImage(background, 0, 0, size, size);
        ctx.save();
        ctx.clip(new Path2D(macosShapePath(size / 100)));
        ctx.drawImage(asset, 0, 0, size, size);
        ctx.restore();
      } else {
        if (!macos) {
          ctx.fillStyle = tileColors(tileInput).tile;
          ctx.fillRect(0, 0, size, size);
        }
        ctx.drawImage(rendered as HTMLImageElement, 0, 0, size, size);
      }
      out.push({ size, blob: await canvasBlob(canvas), dataUrl: canvas.toDataURL('image/png') });
    }
    return out;
  } catch {
    return null;
  }
}

export function toIconPngs(rasters: readonly IconRaster[] | null): IconPng[] {
  return (rasters ?? []).map(({ size, dataUrl }) => ({ size, data: dataUrl.slice(dataUrl.indexOf(',') + 1) }));
}
