// Syntax colours that follow the palette: each token reads a colour variable
// that editor.css sets for the light and the dark palette, so code stays
// legible on either background. Headings are bold, not underlined.
import { HighlightStyle } from '@codemirror/language';
import { tags as t } from '@lezer/highlight';

const v = (name: string) => `var(--qv-syn-${name})`;

export const editorHighlight = HighlightStyle.define([
  { tag: [t.heading, t.strong], fontWeight: '600', color: 'var(--qv-fg)' },
  { tag: t.emphasis, fontStyle: 'italic' },
  { tag: t.strikethrough, textDecoration: 'line-through' },
  { tag: [t.link, t.url], color: v('link') },
  { tag: [t.processingInstruction, t.meta, t.contentSeparator, t.quote], color: v('mark') },
  { tag: t.monospace, color: v('string') },
  { tag: [t.keyword, t.operatorKeyword, t.controlKeyword, t.definitionKeyword, t.moduleKeyword], color: v('keyword') },
  { tag: [t.string, t.special(t.string), t.regexp], color: v('string') },
  { tag: [t.number, t.bool, t.null, t.atom], color: v('number') },
  { tag: [t.comment, t.lineComment, t.blockComment, t.docComment], color: v('comment'), fontStyle: 'italic' },
  { tag: [t.typeName, t.className, t.namespace], color: v('type') },
  { tag: [t.function(t.variableName), t.function(t.propertyName), t.definition(t.variableName)], color: v('function') },
  { tag: [t.propertyName, t.attributeName], color: v('property') },
  { tag: [t.tagName, t.angleBracket], color: v('tag') },
  { tag: t.invalid, color: 'var(--qv-err)' },
]);
