// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import { sha256Hex } from '../../../shared/apps/install-plan.ts';
import { AppTile } from './AppTile.tsx';
import { fetchVerifiedGalleryBlob, setGalleryBlobFetch } from './galleryImages.ts';
import { renderIconSvg, toIconPngs } from './iconImage.ts';
import { IconPicker, SVG_REFUSED } from './IconPicker.tsx';
import { LINE_ICON_CATEGORIES, LINE_ICON_NAMES, drawnLineIcon, lineIconComponent, lineIconLabel, searchLineIcons } from './lineIcons.ts';
import { MAX_SVG_ICON_CHARS, sanitizeSvgIcon, svgIconNode } from './svgIcon.ts';
import { monogram, tileColors } from './tileColors.ts';

afterEach(cleanup);

const mark = (inner: string, attrs = 'viewBox="0 0 24 24"') => `<svg ${attrs}>${inner}</svg>`;

describe('custom SVG refusal', () => {
  test.each([
    ['a script element', mark('<script>alert(1)</script>')],
    ['an a element with href', mark('<a href="https://x.test"><path d="M0 0"/></a>')],
    ['an a element slash-separated', mark('<a/href="https://x.test"><path d="M0 0"/></a>')],
    ['a use element', mark('<use href="#x"/>')],
    ['an onload attribute', mark('<path d="M0 0"/>', 'viewBox="0 0 24 24" onload="alert(1)"')],
    ['a handler after a slash', mark('<rect/onclick="alert(1)" width="4"/>')],
    ['a style attribute', mark('<rect width="4" style="position:fixed;width:100vw"/>')],
    ['a style element', mark('<style>rect{fill:red}</style>')],
    ['xlink:href', mark('<path xlink:href="#x" d="M0 0"/>')],
    ['a doctype', '<svg><!DOCTYPE svg></svg>'],
    ['an entity', mark('<!ENTITY x "y">')],
    ['foreignObject', mark('<foreignObject><div/></foreignObject>')],
    ['an image element', mark('<image width="4"/>')],
    ['an animation', mark('<animate attributeName="x"/>')],
    ['a javascript: URL', mark('<path d="javascript:1"/>')],
    ['a foreign url() reference', mark('<rect width="4" fill="url(https://x.test/p.svg#a)"/>')],
    ['not an svg frame', '<svgx viewBox="0 0 24 24"></svgx>'],
    ['no closing tag', '<svg viewBox="0 0 24 24"><path d="M0 0"/>'],
    ['empty text', '   '],
  ])('refuses %s', (_what, text) => {
    expect(sanitizeSvgIcon(text)).toBeNull();
    expect(svgIconNode(text)).toBeNull();
  });

  test('refuses text that is not a string', () => {
    expect(sanitizeSvgIcon(42)).toBeNull();
    expect(sanitizeSvgIcon(null)).toBeNull();
  });

  test('the length limit is inclusive', () => {
    const exact = (n: number) => {
      const head = '<svg viewBox="0 0 24 24"><path d="';
      const tail = '"/></svg>';
      return head + 'M'.repeat(n - head.length - tail.length) + tail;
    };
    expect(exact(MAX_SVG_ICON_CHARS)).toHaveLength(MAX_SVG_ICON_CHARS);
    expect(sanitizeSvgIcon(exact(MAX_SVG_ICON_CHARS))).not.toBeNull();
    expect(sanitizeSvgIcon(exact(MAX_SVG_ICON_CHARS + 1))).toBeNull();
  });

  test('the frame test is case-insensitive and allows trailing blanks', () => {
    expect(sanitizeSvgIcon('<SVG viewBox="0 0 24 24"><path d="M0 0"/></SVG>  \n')).not.toBeNull();
  });
});

describe('custom SVG recolouring', () => {
  test.each([
    ['fill="#ff0000"', 'fill="currentColor"'],
    ["stroke='blue'", "stroke='currentColor'"],
    ['fill="none"', 'fill="none"'],
    ['fill="transparent"', 'fill="transparent"'],
    ['stroke="currentColor"', 'stroke="currentColor"'],
  ])('%s becomes %s', (attr, expected) => {
    expect(sanitizeSvgIcon(mark(`<path d="M0 0" ${attr}/>`))).toContain(expected);
  });
});

describe('the rebuilt icon node', () => {
  test('keeps shapes, recoloured, in the SVG namespace', () => {
    const node = svgIconNode(mark('<circle cx="12" cy="12" r="5" fill="#123456"/>'))!;
    expect(node.namespaceURI).toBe('http://www.w3.org/2000/svg');
    const circle = node.querySelector('circle')!;
    expect(circle.getAttribute('fill')).toBe('currentColor');
    expect(circle.getAttribute('r')).toBe('5');
  });

  test('a huge root size is replaced by the box, keeping its aspect as a viewBox', () => {
    const node = svgIconNode(mark('<rect width="10" height="10"/>', 'width="100000" height="100000"'))!;
    expect(node.getAttribute('width')).toBe('100%');
    expect(node.getAttribute('height')).toBe('100%');
    expect(node.getAttribute('viewBox')).toBe('0 0 24 24');
    const small = svgIconNode(mark('<rect width="10" height="10"/>', 'width="48" height="32"'))!;
    expect(small.getAttribute('viewBox')).toBe('0 0 48 32');
  });

  test('the allow-list drops what the text check does not know about', () => {
    const node = svgIconNode(mark('<rect width="4" filter="url(#f)" mask="url(#m)"/><marquee>x</marquee>'))!;
    const rect = node.querySelector('rect')!;
    expect(rect.hasAttribute('filter')).toBe(false);
    expect(rect.hasAttribute('mask')).toBe(false);
    expect(node.querySelector('marquee')).toBeNull();
  });

  test('the tile inserts the mark as nodes, coloured by the tile', () => {
    const { container } = render(<AppTile name="Notes" icon={{ kind: 'svg', value: mark('<path d="M1 1L5 5" stroke="red"/>') }} />);
    const box = container.querySelector('[data-glyph="svg"]')!;
    expect(box.querySelector('svg path')?.getAttribute('stroke')).toBe('currentColor');
  });
});

describe('tiles', () => {
  test.each([
    [{ kind: 'lucide', value: 'rocket' } as const, 'rocket'],
    [{ kind: 'lucide', value: 'no-such-icon' } as const, 'shapes'],
    [{ kind: 'lucide', value: 'notebook-pen' } as const, 'notebook'],
    [{ kind: 'svg', value: mark('<script/>') } as const, 'shapes'],
  ])('%o draws %s', (icon, drawn) => {
    const { container } = render(<AppTile name="x" icon={icon} />);
    expect(container.querySelector(`[data-glyph="${drawn}"]`)).not.toBeNull();
  });

  test('the letter is the first character upper-cased, or ? for no name', () => {
    expect(monogram('notes')).toBe('N');
    expect(monogram('')).toBe('?');
    const { container } = render(<AppTile name="" />);
    expect(container.textContent).toBe('?');
  });

  test('the hue comes from the palette, else from the seed alike on every device', () => {
    expect(tileColors({ name: 'a', color: 'blue' }).hue).toBe(235);
    expect(tileColors({ name: 'one', seed: 'g_abc' })).toEqual(tileColors({ name: 'two', seed: 'g_abc' }));
    const { container } = render(<AppTile name="x" color="teal" />);
    expect((container.querySelector('.qv-app-tile') as HTMLElement).style.getPropertyValue('--app-hue')).toBe('175');
  });

  test('generated colours: 13% of the tint over the paper, glyph at 42% (40% for the macos frame)', () => {
    // Hue 235 at 34%/52% is #5b62ae; 13% of it over #faf7f0.
    expect(tileColors({ name: 'a', color: 'blue' })).toEqual({ hue: 235, tile: '#e5e4e7', glyph: '#474d90' });
    expect(tileColors({ name: 'a', color: 'blue' }, 40).glyph).toBe('#434989');
  });
});

describe('the generated SVG', () => {
  test('full bleed: the tile, then the glyph, with escaped attributes', () => {
    const svg = renderIconSvg({ name: '<b>', color: 'blue' }, { frame: 'full-bleed', size: 64 });
    expect(svg.startsWith('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="64" height="64">')).toBe(true);
    expect(svg).toContain('<rect x="0" y="0" width="100" height="100" fill="#e5e4e7"/>');
    expect(svg).toContain('>&#60;</text>');
  });

  test('a line icon is drawn in the glyph colour; shapeOnly leaves it out', () => {
    const tileInput = { name: 'x', color: 'blue', icon: { kind: 'lucide', value: 'rocket' } as const };
    expect(renderIconSvg(tileInput, { frame: 'full-bleed' })).toContain('stroke="#474d90"');
    expect(renderIconSvg(tileInput, { frame: 'macos', shapeOnly: true })).not.toContain('stroke="#434989"');
  });

  test('a custom mark is re-framed and recoloured; a refused one draws shapes', () => {
    const ok = renderIconSvg({ name: 'x', color: 'blue', icon: { kind: 'svg', value: mark('<path d="M0 0" fill="red"/>', 'viewBox="0 0 10 10" width="999"') } }, { frame: 'full-bleed' });
    expect(ok).toContain('viewBox="0 0 10 10"');
    expect(ok).not.toContain('999');
    expect(ok).toContain('fill="#474d90"');
    const refused = renderIconSvg({ name: 'x', icon: { kind: 'svg', value: mark('<script/>') } }, { frame: 'full-bleed' });
    expect(refused).not.toContain('script');
    expect(refused).toContain('viewBox="0 0 24 24"');
  });

  test('an asset with its href covers the canvas', () => {
    const svg = renderIconSvg({ name: 'x', icon: { kind: 'asset', hash: 'a'.repeat(64) } }, { frame: 'macos', assetHref: 'blob:x"y' });
    expect(svg).toContain('<image href="blob:x&#34;y"');
    expect(svg).toContain('preserveAspectRatio="xMidYMid slice" clip-path="url(#qv-shape)"');
  });

  test('PNG data is the base64 after the comma', () => {
    expect(toIconPngs([{ size: 128, blob: new Blob(), dataUrl: 'data:image/png;base64,AAAA' }])).toEqual([{ size: 128, data: 'AAAA' }]);
    expect(toIconPngs(null)).toEqual([]);
  });
});

describe('the line-icon catalogue', () => {
  test('146 names in 11 categories, each drawable', () => {
    expect(LINE_ICON_NAMES).toHaveLength(146);
    expect(LINE_ICON_CATEGORIES).toHaveLength(11);
    for (const name of LINE_ICON_NAMES) expect(lineIconComponent(name), name).toBeTruthy();
    expect(drawnLineIcon('nope')).toBe('shapes');
  });

  test('labels and search', () => {
    expect(lineIconLabel('lightbulb')).toBe('Idea');
    expect(lineIconLabel('rocket')).toBe('Rocket');
    expect(searchLineIcons('  IDEA ', null)).toEqual(['lightbulb']);
    expect(searchLineIcons('', 'time')).toHaveLength(6);
    expect(searchLineIcons('zzz', null)).toEqual([]);
  });
});

describe('the icon picker', () => {
  test('searching, choosing, and pasting a custom mark', () => {
    const chosen: unknown[] = [];
    render(<IconPicker name="Notes" onChange={(i) => chosen.push(i)} onColorChange={(c) => chosen.push(c)} />);
    fireEvent.click(screen.getByTitle('Change icon'));
    fireEvent.change(screen.getByPlaceholderText('Search 146 icons'), { target: { value: 'zzz' } });
    expect(screen.getByText('No icons match your search.')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('Search 146 icons'), { target: { value: 'idea' } });
    fireEvent.click(screen.getByLabelText('Idea'));
    fireEvent.click(screen.getByText('Auto (from name)'));
    fireEvent.click(screen.getByText('Paste custom SVG…'));
    const area = screen.getByPlaceholderText('Paste an <svg>…</svg>');
    fireEvent.change(area, { target: { value: mark('<path d="M0 0"/>', 'onload="x()"') } });
    expect(screen.getByText(SVG_REFUSED)).toBeTruthy();
    expect((screen.getByText('Use SVG') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(area, { target: { value: mark('<path d="M0 0" fill="red"/>') } });
    fireEvent.click(screen.getByText('Use SVG'));
    expect(chosen).toEqual([{ kind: 'lucide', value: 'lightbulb' }, null, { kind: 'svg', value: mark('<path d="M0 0" fill="currentColor"/>') }]);
  });

  test('Escape closes it', () => {
    render(<IconPicker name="Notes" onChange={() => {}} onColorChange={() => {}} />);
    fireEvent.click(screen.getByTitle('Change icon'));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByPlaceholderText('Search 146 icons')).toBeNull();
  });
});

describe('gallery images', () => {
  test('only bytes whose SHA-256 is the asked hash become a blob URL', async () => {
    const good = new TextEncoder().encode('png bytes');
    const hash = await sha256Hex(good);
    const other = 'b'.repeat(64);
    setGalleryBlobFetch(async (h) => new Response(h === hash ? good : new TextEncoder().encode('tampered')));
    expect(await fetchVerifiedGalleryBlob(hash)).toMatch(/^blob:/);
    await expect(fetchVerifiedGalleryBlob(other)).rejects.toThrow('does not match');
    await expect(fetchVerifiedGalleryBlob('../../etc')).rejects.toThrow('not a blob hash');
  });
});
