// An app's tile in the page: a tint of its hue with the glyph in a stronger
// shade, following the theme.
import { useEffect, useRef } from 'react';
import type { IconSpec } from '../../../shared/apps/app-record.ts';
import { drawnLineIcon, lineIconComponent } from './lineIcons.ts';
import { useGalleryImage } from './galleryImages.ts';
import { sanitizeSvgIcon, svgIconNode } from './svgIcon.ts';
import { monogram, tileHue } from './tileColors.ts';
import '../apps.css';

export interface AppTileProps {
  icon?: IconSpec | null;
  name: string;
  seed?: string | null;
  color?: string | null;
  size?: number;
  radius?: number;
  title?: string;
}

/** The custom mark, inserted as rebuilt DOM nodes. */
function CustomMark({ text }: { text: string }) {
  const box = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    const host = box.current;
    if (!host) return;
    const node = svgIconNode(text);
    host.replaceChildren(...(node ? [node] : []));
  }, [text]);
  return <span ref={box} data-glyph="svg" style={{ display: 'block', width: '60%', height: '60%', lineHeight: 0 }} />;
}

function LineGlyph({ name, size }: { name: string; size: number }) {
  const Icon = lineIconComponent(name);
  return <Icon data-glyph={drawnLineIcon(name)} size={Math.round(size * 0.54)} strokeWidth={1.75} absoluteStrokeWidth aria-hidden="true" />;
}

export function AppTile({ icon, name, seed, color, size = 28, radius = 6, title }: AppTileProps) {
  const hue = tileHue({ name, seed, color });
  const asset = useGalleryImage(icon?.kind === 'asset' ? icon.hash : null);
  let glyph;
  if (icon?.kind === 'asset' && asset) {
    glyph = <img src={asset} alt="" style={{ width: '100%', height: '100%', objectFit: 'cover' }} />;
  } else if (icon?.kind === 'svg') {
    glyph = sanitizeSvgIcon(icon.value) !== null ? <CustomMark text={icon.value} /> : <LineGlyph name="shapes" size={size} />;
  } else if (icon?.kind === 'lucide') {
    glyph = <LineGlyph name={icon.value} size={size} />;
  } else {
    glyph = <span data-glyph="letter" style={{ fontSize: Math.round(size * 0.42), fontWeight: 600, lineHeight: 1 }}>{monogram(name)}</span>;
  }
  return (
    <span
      className="qv-app-tile"
      title={title}
      style={{
        display: 'inline-flex', alignItems: 'center', justifyContent: 'center', flex: 'none', overflow: 'hidden',
        width: size, height: size, borderRadius: radius, ['--app-hue' as string]: hue,
      }}
    >
      {glyph}
    </span>
  );
}
