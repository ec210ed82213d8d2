// The built-in documentation: Markdown pages with a front matter, compiled
// into the web client and shown by the docs viewer.
import { renderMarkdown } from '../markdown/renderMarkdown.ts';

export interface DocPage {
  title: string;
  group: string;
  order: number;
  slug: string;
  html: string;
}

type FrontValue = string | number;

/** The front matter's keys and values, and the body after it. */
export function parseFrontMatter(text: string): { data: Record<string, FrontValue>; body: string } {
  const match = /^---\r?\n([\s\S]*?)\r?\n---\r?\n?/.exec(text);
  if (!match) return { data: {}, body: text };
  const data: Record<string, FrontValue> = {};
  for (const line of match[1].split(/\r?\n/)) {
    const colon = line.indexOf(':');
    if (colon === -1) continue;
    const key = line.slice(0, colon).trim();
    let value = line.slice(colon + 1).trim();
    if (value.length >= 2 && (value[0] === '"' || value[0] === "'") && value.at(-1) === value[0]) value = value.slice(1, -1);
    data[key] = /^-?\d+$/.test(value) ? Number(value) : value;
  }
  return { data, body: text.slice(match[0].length) };
}

export function docPage(text: string, render: (markdown: string) => string = renderMarkdown): DocPage {
  const { data, body } = parseFrontMatter(text);
  const title = typeof data.title === 'string' && data.title !== '' ? data.title : typeof data.title === 'number' ? String(data.title) : 'Untitled';
  let trimmed = body.trim();
  const repeated = `## ${title}`;
  if (trimmed.startsWith(repeated) && (trimmed.length === repeated.length || trimmed[repeated.length] === '\n' || trimmed[repeated.length] === '\r')) {
    trimmed = trimmed.slice(repeated.length).trimStart();
  }
  return {
    title,
    group: typeof data.group === 'string' ? data.group : '',
    order: typeof data.order === 'number' ? data.order : 0,
    slug: typeof data.slug === 'string' ? data.slug : String(data.slug ?? ''),
    html: render(trimmed),
  };
}

/** Pages in display order: by order, equal orders keeping the file names' order. */
export function docPages(modules: Record<string, string>, render?: (markdown: string) => string): DocPage[] {
  return Object.keys(modules)
    .sort()
    .map((file, index) => ({ page: docPage(modules[file], render), index }))
    .sort((a, b) => a.page.order - b.page.order || a.index - b.index)
    .map(({ page }) => page);
}

/** Groups in the order of their first page. */
export function docGroups(pages: readonly DocPage[]): { group: string; pages: DocPage[] }[] {
  const groups: { group: string; pages: DocPage[] }[] = [];
  for (const page of pages) {
    const found = groups.find((g) => g.group === page.group);
    if (found) found.pages.push(page);
    else groups.push({ group: page.group, pages: [page] });
  }
  return groups;
}

/** The page a slug opens: its own, else the first. */
export function initialDoc(pages: readonly DocPage[], slug: string | null | undefined): DocPage | null {
  return pages.find((p) => slug && p.slug === slug) ?? pages[0] ?? null;
}

/** The slug a link inside the pages points to (/docs/<slug>, with or without .md or .html), or null. */
export function docLinkSlug(href: string | null): string | null {
  const match = /^\/docs\/([a-z0-9-]+)(?:\.(?:md|html))?\/?(?:#.*)?$/.exec(href ?? '');
  return match ? match[1] : null;
}

const modules = import.meta.glob('../../../public/docs/*.md', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;

let built: DocPage[] | null = null;
export function builtInDocs(): DocPage[] {
  return (built ??= docPages(modules));
}
