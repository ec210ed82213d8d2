// Rendered Markdown whose links never move the program's window: web and
// mail links open outside, everything else does nothing.
import { useCallback, useMemo, type MouseEvent } from 'react';
import { openExternalUrl, externalUrlTarget, type Platform } from '../shell/platformServices.ts';
import { usePlatform } from '../shell/PlatformContext.tsx';
import { renderMarkdown } from './renderMarkdown.ts';
import './markdown.css';

export type LinkOpener = (url: string, platform: Platform) => unknown;

/** The click handler for any element holding rendered Markdown. */
export function useMarkdownLinks(open: LinkOpener = openExternalUrl) {
  const platform = usePlatform();
  return useCallback(
    (event: MouseEvent<HTMLElement>) => {
      const link = (event.target as Element | null)?.closest?.('a');
      if (!link || !event.currentTarget.contains(link)) return;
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

export function MarkdownContent({ text, className = 'qv-doc-prose', openLink }: MarkdownContentProps) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  const onLink = useMarkdownLinks(openLink);
  return <div className={className} onClick={onLink} onAuxClick={onLink} dangerouslySetInnerHTML={{ __html: html }} />;
}
