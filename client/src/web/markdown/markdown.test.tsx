// @vitest-environment jsdom
// jsdom: under happy-dom the sanitiser keeps handlers it should drop, so it proves nothing there.
// Markdown from a file is untrusted: no script, handler, script URL or SVG
// payload survives, and its links never navigate the program's window.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import DOMPurify from 'dompurify';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MarkdownContent } from './MarkdownContent.tsx';
import { DEEP_NOTE, LARGE_NOTE, MAX_PREVIEW_LENGTH, renderMarkdown, renderMarkdownPreview } from './renderMarkdown.ts';
import { useMarkdownLinks } from './MarkdownContent.tsx';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;
afterEach(cleanup);

function parsed(markdown: string): HTMLElement {
  const box = document.createElement('div');
  box.innerHTML = renderMarkdown(markdown);
  return box;
}

describe('renderMarkdown', () => {
  it('renders tables, fenced code and links, the links marked to open apart', () => {
    const box = parsed('| a | b |\n|---|---|\n| 1 | 2 |\n\n```js\nlet x = 1 < 2;\n```\n\n[site](https://example.com)');
    expect(box.querySelectorAll('table td').length).toBe(2);
    expect(box.querySelector('pre code')!.textContent).toBe('let x = 1 < 2;\n');
    const link = box.querySelector('a')!;
    expect(link.getAttribute('href')).toBe('https://example.com');
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toBe('noopener noreferrer nofollow');
  });

  it.each([
    ['a script element', '<script>window.pwned = 1</script>hello', (b: HTMLElement) => !b.querySelector('script')],
    ['an event handler', '<img src="x.png" onerror="window.pwned = 1">', (b: HTMLElement) => b.querySelector('img') !== null && !b.querySelector('img')!.hasAttribute('onerror')],
    ['a handler on a link', '<a href="https://e.com" onclick="window.pwned = 1">x</a>', (b: HTMLElement) => !b.querySelector('a')!.hasAttribute('onclick')],
    ['a javascript: link in Markdown', '[x](javascript:alert(1))', (b: HTMLElement) => !/javascript:/i.test(b.innerHTML)],
    ['a javascript: link in HTML', '<a href=" JavaScript:alert(1)">x</a>', (b: HTMLElement) => !/javascript:/i.test(b.innerHTML)],
    ['a data: link', '<a href="data:text/html,<script>alert(1)</script>">x</a>', (b: HTMLElement) => !b.querySelector('a')!.hasAttribute('href')],
    ['an SVG payload', '<svg><script>window.pwned = 1</script><a xlink:href="javascript:alert(1)"><text>t</text></a></svg>', (b: HTMLElement) => !b.querySelector('svg') && !/script|javascript/i.test(b.innerHTML)],
    ['an SVG with onload', '<svg onload="window.pwned = 1"></svg>', (b: HTMLElement) => !b.querySelector('svg')],
    ['a style attribute', '<p style="position:fixed">x</p>', (b: HTMLElement) => !b.querySelector('[style]')],
    ['a style element', '<style>body{display:none}</style>x', (b: HTMLElement) => !b.querySelector('style')],
    ['a form', '<form action="https://e.com"><input name="a"></form>', (b: HTMLElement) => !b.querySelector('form')],
    ['an iframe, object and embed', '<iframe src="https://e.com"></iframe><object data="x"></object><embed src="x">', (b: HTMLElement) => !b.querySelector('iframe, object, embed')],
    ['link and meta elements', '<link rel="stylesheet" href="x.css"><meta http-equiv="refresh" content="0;url=https://e.com">', (b: HTMLElement) => !b.querySelector('link, meta')],
  ])('removes %s', (_what, markdown, safe) => {
    expect(safe(parsed(markdown))).toBe(true);
  });

  it.each([
    ['an image map', '<map name="m"><area shape="default" href="https://e.com/x"></map><img src="a.png" usemap="#m">', (b: HTMLElement) => !b.querySelector('map, area, [usemap]') && b.querySelector('img') !== null],
    ["the program's own class", '<div class="qv-palette-backdrop">cover</div>', (b: HTMLElement) => b.querySelector('div') !== null && !b.querySelector('[class]')],
    ['a class on a link and a fenced block', '<a class="qv-shell" href="https://e.com">x</a>\n\n```js\nx\n```', (b: HTMLElement) => !b.querySelector('[class]')],
    ['an id', '<p id="root">x</p><h2 id="qv-app">y</h2>', (b: HTMLElement) => !b.querySelector('[id]')],
    ['a name', '<img name="qvConfig" src="a.png"><a name="top">t</a>', (b: HTMLElement) => !b.querySelector('[name]')],
  ])('drops %s', (_what, markdown, safe) => {
    expect(safe(parsed(markdown))).toBe(true);
  });

  it('renders deep or huge texts in bounded time and stack, as text or a refusal', () => {
    const deep: [string, string][] = [
      ['20,000 quote markers', '>'.repeat(20000) + ' deep'],
      ['a 250-level list', Array.from({ length: 250 }, (_, i) => '  '.repeat(i) + '- item ' + i).join('\n')],
      ['a run of 5,000 emphasis markers', '*'.repeat(5000) + 'x' + '*'.repeat(5000)],
    ];
    for (const [what, text] of deep) {
      const rendered = renderMarkdownPreview(text);
      expect(rendered.kind, what).toBe('text');
      if (rendered.kind !== 'text') continue;
      expect(rendered.note).toBe(DEEP_NOTE);
      const box = document.createElement('div');
      box.innerHTML = rendered.html;
      expect(box.textContent, what).toBe(text);
    }
    expect(renderMarkdownPreview('x'.repeat(MAX_PREVIEW_LENGTH + 1))).toEqual({ kind: 'refused', note: LARGE_NOTE });
    // A 3,000-level list is nine million characters of indentation.
    expect(renderMarkdownPreview(Array.from({ length: 3000 }, (_, i) => '  '.repeat(i) + '- item ' + i).join('\n')).kind).toBe('refused');
    // Ordinary nesting and indented code still render as Markdown.
    expect(renderMarkdownPreview('> > quoted\n\n- a\n  - b\n\n        code').kind).toBe('html');
  });

  it('keeps its sanitiser apart from the shared one', () => {
    const strip = vi.fn((node: Element) => node.removeAttribute('href'));
    DOMPurify.addHook('afterSanitizeAttributes', strip);
    try {
      expect(parsed('[x](https://example.com)').querySelector('a')!.getAttribute('href')).toBe('https://example.com');
      expect(strip).not.toHaveBeenCalled();
      // And ours does not mark links elsewhere.
      expect(DOMPurify.sanitize('<a href="https://e.com">x</a>')).not.toContain('_blank');
    } finally {
      DOMPurify.removeHook('afterSanitizeAttributes');
    }
  });
});

describe('MarkdownContent links', () => {
  it.each([
    ['https://example.com/page', true],
    ['http://example.com', true],
    ['mailto:someone@example.com', true],
    ['other-file.md', false],
    ['#section', false],
    ['file:///etc/passwd', false],
    ['ftp://example.com', false],
  ])('%s opens outside: %s', (href, opens) => {
    const open = vi.fn(async () => true);
    render(<MarkdownContent text={`[the link](${href})`} openLink={open} />);
    const link = screen.getByText('the link');
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(open.mock.calls).toEqual(opens ? [[href, 'web']] : []);
  });

  it('treats every element with an href as a link, an image map area included', () => {
    const open = vi.fn(async () => true);
    function Raw() {
      const onLink = useMarkdownLinks(open);
      return (
        <div onClick={onLink} dangerouslySetInnerHTML={{ __html: '<map name="m"><area data-testid="area" shape="rect" coords="0,0,9,9" href="https://e.com/map"><area data-testid="route" href="/settings/profile"></map>' }} />
      );
    }
    render(<Raw />);
    for (const id of ['area', 'route']) {
      const click = new MouseEvent('click', { bubbles: true, cancelable: true });
      screen.getByTestId(id).dispatchEvent(click);
      expect(click.defaultPrevented, id).toBe(true);
    }
    expect(open.mock.calls).toEqual([['https://e.com/map', 'web']]);
  });

  it('shows the note of a text it will not render as Markdown, inside its own box', () => {
    const { container } = render(<MarkdownContent text={'>'.repeat(3000)} />);
    expect(screen.getByRole('note').textContent).toBe(DEEP_NOTE);
    expect(container.querySelector('.qv-md-contained pre')!.textContent).toBe('>'.repeat(3000));
  });

  it('a middle click does not leave the page either', () => {
    const open = vi.fn(async () => true);
    render(<MarkdownContent text="[x](https://example.com)" openLink={open} />);
    const aux = new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 });
    screen.getByText('x').dispatchEvent(aux);
    expect(aux.defaultPrevented).toBe(true);
    fireEvent.click(screen.getByText('x'));
    expect(open).toHaveBeenCalledTimes(2);
  });
});
