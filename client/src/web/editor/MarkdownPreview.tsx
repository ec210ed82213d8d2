// A Markdown file rendered in place of its editor.
import { MarkdownContent, type LinkOpener } from '../markdown/MarkdownContent.tsx';

export function MarkdownPreview({ content, openLink }: { content: string; openLink?: LinkOpener }) {
  return (
    <div className="qv-md-preview" data-testid="markdown-preview">
      <MarkdownContent text={content} openLink={openLink} />
    </div>
  );
}
