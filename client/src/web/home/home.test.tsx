// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { builtInDocs, docGroups, docLinkSlug, docPage, docPages, initialDoc, parseFrontMatter } from './docsPages.ts';
import { DocsViewer } from './DocsViewer.tsx';
import { extensionBadge, homeFiles, userFilesOf } from './homeLists.ts';
import { groupUsage, usageRowsOf } from './usageGroups.ts';
import { UsagePage } from './UsagePage.tsx';

afterEach(cleanup);

describe('documentation pages', () => {
  it('reads the front matter', () => {
    const { data, body } = parseFrontMatter('---\ntitle: "A: b"\norder: -3\nslug: \'x\'\nno colon here\n group : g \n---\nBody');
    expect(data).toEqual({ title: 'A: b', order: -3, slug: 'x', group: 'g' });
    expect(body).toBe('Body');
  });

  it('drops a heading that repeats the title, and only that', () => {
    const render = (md: string) => md;
    expect(docPage('---\ntitle: Apps\n---\n\n## Apps\n\nText', render).html).toBe('Text');
    expect(docPage('---\ntitle: Apps\n---\n## Apps and more\nText', render).html).toBe('## Apps and more\nText');
    expect(docPage('no front matter', render)).toMatchObject({ title: 'Untitled', group: '', order: 0, slug: '' });
  });

  it('orders by order, equal orders by file name', () => {
    const pages = docPages({ 'b.md': '---\norder: 2\nslug: b\n---', 'a.md': '---\norder: 2\nslug: a\n---', 'c.md': '---\norder: 1\nslug: c\n---' }, (m) => m);
    expect(pages.map((p) => p.slug)).toEqual(['c', 'a', 'b']);
  });

  it('ships every built-in page in its place', () => {
    const pages = builtInDocs();
    expect(pages.map((p) => p.slug)).toEqual([
      'introduction', 'getting-started', 'workspaces', 'files', 'apps', 'desktop', 'mobile', 'appearance', 'encryption', 'agents',
      'building-apps', 'runtime', 'collaboration', 'publishing', 'security',
    ]);
    expect(docGroups(pages).map((g) => g.group)).toEqual(['Overview', 'Using Quorvane', 'Developers']);
    expect(pages.find((p) => p.slug === 'runtime')!.title).toBe('The window.qv Runtime');
    for (const page of pages) expect(page.html).not.toContain(`<h2>${page.title}</h2>`);
  });

  it.each([
    ['/docs/encryption', 'encryption'], ['/docs/encryption.md', 'encryption'], ['/docs/runtime#api', 'runtime'],
    ['https://example.com/docs/x', null], ['/w/abc', null], ['docs/x', null], [null, null],
  ])('link %s shows page %s', (href, slug) => expect(docLinkSlug(href)).toBe(slug));

  it.each([['encryption', 'Encryption'], ['nope', 'Introduction'], [null, 'Introduction']])('opening %s shows %s', (slug, title) => {
    expect(initialDoc(builtInDocs(), slug)!.title).toBe(title);
  });

  it('keeps page links inside the viewer and opens web links outside', () => {
    const open = vi.fn(async () => true);
    render(<DocsViewer initialSlug="introduction" openLink={open} />);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Introduction');
    fireEvent.click(screen.getByRole('link', { name: 'Getting Started' }));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Getting Started');
    expect(location.pathname).toBe('/');
    fireEvent.click(screen.getByRole('button', { name: 'Files & Editing' }));
    fireEvent.click(screen.getByRole('link', { name: 'markdownguide.org' }));
    expect(open).toHaveBeenCalledWith('https://www.markdownguide.org/basic-syntax/', 'web');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Files & Editing');
  });
});

describe('usage', () => {
  const rows = usageRowsOf({
    usage: [
      { fileId: '\0meta:w1', sizeBytes: 10, framesWritten: 1, lastWriteAt: '2026-01-01T00:00:00Z' },
      { fileId: 'f-notes', sizeBytes: 100, framesWritten: 5, lastWriteAt: '2026-01-02T00:00:00Z' },
      { fileId: 'f-todo', sizeBytes: 50, framesWritten: 9, lastWriteAt: '2026-01-03T00:00:00Z' },
      { fileId: 'abcdefghijk', sizeBytes: 7, framesWritten: 2, lastWriteAt: null },
      { fileId: 'f-app', sizeBytes: 30, framesWritten: 20, lastWriteAt: '2026-01-01T00:00:00Z' },
    ],
  });
  const index = [{ fileId: 'f-notes', path: 'notes.md' }, { fileId: 'f-todo', path: 'todo.md' }, { fileId: 'f-app', path: '_qvApps/kanban/data.json' }];

  it('groups by what each stream belongs to, most writes first', () => {
    const groups = groupUsage(rows, index);
    expect(groups.map((g) => [g.label, g.sizeBytes, g.framesWritten, g.lastWriteAt])).toEqual([
      ['App · kanban', 30, 20, '2026-01-01T00:00:00Z'],
      ['Workspace files', 150, 14, '2026-01-03T00:00:00Z'],
      ['Other / unmapped', 7, 2, null],
      ['Workspace metadata', 10, 1, '2026-01-01T00:00:00Z'],
    ]);
    expect(groups[1].files.map((f) => f.displayName)).toEqual(['todo.md', 'notes.md']);
    expect(groups[2].files[0].displayName).toBe('abcdefgh… (opaque)');
    expect(groups[3].files[0].displayName).toBe('workspace index');
  });
});

describe('the usage page', () => {
  const figures = () => ['[data-usage-stored]', '[data-usage-writes]'].map((css) => document.querySelector(css)?.textContent);
  it.each([
    ['still loading', () => new Promise<never>(() => {}), 'Loading usage…', ['—', '—']],
    ['failed', async () => Promise.reject(new TypeError('Load failed')), 'Load failed', ['—', '—']],
    ['with nothing recorded', async () => ({ usage: [] }), 'No usage recorded yet.', ['0 B', '0']],
    ['with figures', async () => ({ usage: [{ fileId: 'f1', sizeBytes: 2048, framesWritten: 3, lastWriteAt: null }] }), 'Other / unmapped', ['2.0 KB', '3']],
  ] as const)('%s', async (_case, load, text, shown) => {
    render(<UsagePage workspace={{ id: 'w1', name: 'Field notes' }} hub={null} load={load} />);
    await screen.findByText(text, { exact: false });
    await waitFor(() => expect(figures()).toEqual(shown));
  });
});

describe('the home lists', () => {
  const files = [
    { path: 'notes/.gitkeep', sizeBytes: 0 }, { path: '.gitkeep', sizeBytes: 0 }, { path: '_qvApps/x/index.html', sizeBytes: 9 },
    { path: 'a.md', sizeBytes: 3 }, { path: 'b.md', sizeBytes: 4 },
  ];
  it('counts no folder marker or app file as a user file', () => {
    expect(userFilesOf(files.slice(0, 3))).toEqual([]);
    expect(userFilesOf(files).map((f) => f.path)).toEqual(['a.md', 'b.md']);
  });
  it('shows recent files still present, else the first files', () => {
    const user = userFilesOf(files);
    expect(homeFiles(user, ['file:b.md', 'app:x', 'file:gone.md', 'file:a.md'])).toEqual({ title: 'Recent', files: [user[1], user[0]] });
    expect(homeFiles(user, ['file:gone.md'])).toEqual({ title: 'Shared Files', files: user });
  });
  it.each([['photo.JPG', 'JPG'], ['dir/archive.tar.gz', 'GZ'], ['.bashrc', 'BIN'], ['Makefile', 'BIN'], ['a.b/c', 'BIN']])('badge of %s is %s', (path, badge) => {
    expect(extensionBadge(path)).toBe(badge);
  });
});
