// Rendered Markdown whose links never move the program's window: web and
// mail links open outside, everything else does nothing. What a file holds
// stays inside its box: nothing in it is positioned over the shell, and an
// error while rendering it is shown there, not over the whole window.
import { Component, useCallback, useMemo, type MouseEvent, type ReactNode } from 'react';
import { openExternalUrl, externalUrlTarget, type Platform } from '../shell/platformServices.ts';
import { usePlatform } from '../shell/PlatformContext.tsx';
import { renderMarkdownPreview } from './renderMarkdown.ts';
import './markdown.css';

export type LinkOpener = (url: string, platform: Platform) => unknown;

/**
 * The element with an href that a click inside `box` landed on, or null. Any
 * element with an href counts, not only links: an image map's areas navigate too.
 */
export function clickedLink(event: MouseEvent<HTMLElement>): Element | null {
  const link = (event.target as Element | null)?.closest?.('a, [href]') ?? null;
  return link && event.currentTarget.contains(link) ? link : null;
}

/** The click handler for any element holding rendered Markdown. */
export function useMarkdownLinks(open: LinkOpener = openExternalUrl) {
  const platform = usePlatform();
  return useCallback(
    (event: MouseEvent<HTMLElement>) => {
      const link = clickedLink(event);
      if (!link) return;
      event.preventDefault();
      const href = link.getAttribute('href');
      if (href && externalUrlTarget(href) !== null) void Promise.resolve(open(href, platform)).catch(() => {});
    },
    [open, platform],
  );
}

export interface MarkdownContentProps {
  text: string;
  className?: string;
  /** Tests and screens without the opener give their own. */
  openLink?: LinkOpener;
}

function RenderedMarkdown({ text, className = 'qv-doc-prose', openLink }: MarkdownContentProps) {
  const rendered = useMemo(() => renderMarkdownPreview(text), [text]);
  const onLink = useMarkdownLinks(openLink);
  return (
    <div className="qv-md-contained">
      {rendered.kind !== 'html' && <p className="qv-md-note" role="note">{rendered.note}</p>}
      {rendered.kind !== 'refused' && (
        <div className={className} onClick={onLink} onAuxClick={onLink} dangerouslySetInnerHTML={{ __html: rendered.html }} />
      )}
    </div>
  );
}

interface BoundaryProps {
  text: string;
  children: ReactNode;
}

/** Keeps a failure to render one text inside its own box; a new text tries again. */
class MarkdownBoundary extends Component<BoundaryProps, { failed: string | null; text: string }> {
  state = { failed: null as string | null, text: this.props.text };

  static getDerivedStateFromError(error: unknown) {
    return { failed: error instanceof Error ? error.message : String(error) };
  }

  static getDerivedStateFromProps(props: BoundaryProps, state: { failed: string | null; text: string }) {
    return props.text === state.text ? null : { failed: null, text: props.text };
  }

  render() {
    if (this.state.failed === null) return this.props.children;
    return (
      <p className="qv-md-note" role="alert">
        This Markdown could not be shown. {this.state.failed}
      </p>
    );
  }
}

export function MarkdownContent(props: MarkdownContentProps) {
  return (
    <MarkdownBoundary text={props.text}>
      <RenderedMarkdown {...props} />
    </MarkdownBoundary>
  );
}
