// @vitest-environment jsdom
// jsdom: under happy-dom the sanitiser keeps handlers it should drop, so it proves nothing there.
// Markdown from a file is untrusted: no script, handler, script URL or SVG
// payload survives, and its links never navigate the program's window.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import DOMPurify from 'dompurify';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MarkdownContent } from './MarkdownContent.tsx';
import { renderMarkdown } from './renderMarkdown.ts';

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
