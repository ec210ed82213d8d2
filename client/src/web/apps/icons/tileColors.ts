// The tile's two colours as fixed hex values, for images drawn without the
// page's theme (generated SVG and launcher rasters).
import { appHue } from '../../../shared/apps/app-colors.ts';
import type { IconSpec } from '../../../shared/apps/app-record.ts';

export interface TileInput {
  icon?: IconSpec | null;
  name: string;
  seed?: string | null;
  color?: string | null;
}

export const PAPER = '#faf7f0';
const TINT_SATURATION = 34;
const TILE_LIGHTNESS = 52;
const TILE_ALPHA = 0.13;

export function tileHue({ color, seed, name }: TileInput): number {
  return appHue(color, seed || name);
}

function hslToRgb(h: number, s: number, l: number): [number, number, number] {
  const sat = s / 100;
  const light = l / 100;
  const a = sat * Math.min(light, 1 - light);
  const channel = (n: number) => {
    const k = (n + h / 30) % 12;
    return light - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return [channel(0), channel(8), channel(4)].map((v) => Math.round(v * 255)) as [number, number, number];
}

const hex = (rgb: readonly number[]) => `#${rgb.map((v) => v.toString(16).padStart(2, '0')).join('')}`;

export function tileColors(tileInput: TileInput, glyphLightness = 42): { hue: number; tile: string; glyph: string } {
  const hue = tileHue(tileInput);
  const tint = hslToRgb(hue, TINT_SATURATION, TILE_LIGHTNESS);
  const paper = [1, 3, 5].map((i) => Number.parseInt(PAPER.slice(i, i + 2), 16));
  const tile = tint.map((v, i) => Math.round(v * TILE_ALPHA + paper[i] * (1 - TILE_ALPHA)));
  return { hue, tile: hex(tile), glyph: hex(hslToRgb(hue, TINT_SATURATION, glyphLightness)) };
}

/** The letter drawn when nothing else is set. */
export function monogram(name: string): string {
  const first = [...name.trim()][0];
  return first ? first.toUpperCase() : '?';
}
