// The built-in documentation: a navigation column (a select box on narrow
// windows) and the chosen page. Links between pages stay in the viewer; web
// links open in the system browser; nothing else moves the window.
import { useCallback, useMemo, useState, type MouseEvent } from 'react';
import { useSearchParams } from 'react-router';
import { externalUrlTarget, openExternalUrl } from '../shell/platformServices.ts';
import { usePlatform } from '../shell/PlatformContext.tsx';
import { clickedLink, type LinkOpener } from '../markdown/MarkdownContent.tsx';
import { matches, NARROW_QUERY } from '../surface/layout.ts';
import { builtInDocs, docGroups, docLinkSlug, initialDoc, type DocPage } from './docsPages.ts';
import '../markdown/markdown.css';
import './home.css';

export interface DocsViewerProps {
  initialSlug?: string | null;
  pages?: DocPage[];
  openLink?: LinkOpener;
}

export function DocsViewer({ initialSlug, pages = builtInDocs(), openLink = openExternalUrl }: DocsViewerProps) {
  const platform = usePlatform();
  const [current, setCurrent] = useState<DocPage | null>(() => initialDoc(pages, initialSlug));
  const groups = useMemo(() => docGroups(pages), [pages]);
  const narrow = matches(NARROW_QUERY);
  const show = useCallback((slug: string) => {
    const page = pages.find((p) => p.slug === slug);
    if (page) setCurrent(page);
  }, [pages]);

  const onClick = (event: MouseEvent<HTMLElement>) => {
    const link = clickedLink(event);
    if (!link) return;
    event.preventDefault();
    const href = link.getAttribute('href');
    const slug = docLinkSlug(href);
    if (slug) {
      show(slug);
      event.currentTarget.closest('.qv-docs-pane')?.scrollTo?.({ top: 0 });
    } else if (href && externalUrlTarget(href) !== null) {
      void Promise.resolve(openLink(href, platform)).catch(() => {});
    }
  };

  return (
    <div data-screen="Docs" className="qv-docs">
      {narrow ? (
        <select className="qv-docs-select" aria-label="Documentation page" value={current?.slug ?? ''} onChange={(e) => show(e.target.value)}>
          {groups.map((g) => (
            <optgroup key={g.group} label={g.group}>
              {g.pages.map((p) => <option key={p.slug} value={p.slug}>{p.title}</option>)}
            </optgroup>
          ))}
        </select>
      ) : (
        <nav className="qv-docs-nav" aria-label="Documentation">
          {groups.map((g) => (
            <div key={g.group} className="qv-docs-group">
              <h2>{g.group}</h2>
              {g.pages.map((p) => (
                <button key={p.slug} type="button" data-doc={p.slug} aria-current={p === current ? 'page' : undefined} onClick={() => setCurrent(p)}>{p.title}</button>
              ))}
            </div>
          ))}
        </nav>
      )}
      <div className="qv-docs-pane">
        {current && (
          <article className="qv-doc-prose" data-doc-page={current.slug} onClick={onClick} onAuxClick={onClick}>
            <h1>{current.title}</h1>
            <div dangerouslySetInnerHTML={{ __html: current.html }} />
          </article>
        )}
      </div>
    </div>
  );
}

/** /help: the viewer opening on the page the doc parameter names. */
export function HelpDocs() {
  const [params] = useSearchParams();
  return <DocsViewer initialSlug={params.get('doc')} />;
}
