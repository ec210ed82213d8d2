// The Build screen's code editor: CodeMirror over one file of the draft's
// in-memory bundle. The draft is not a live document, so the editor keeps
// its own undo history and reports every edit to the screen.
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { HighlightStyle, LanguageDescription, syntaxHighlighting } from '@codemirror/language';
import { languages } from '@codemirror/language-data';
import { Annotation, Compartment, EditorState } from '@codemirror/state';
import { drawSelection, EditorView, highlightActiveLineGutter, keymap, lineNumbers } from '@codemirror/view';
import { tags as t } from '@lezer/highlight';
import { useEffect, useRef } from 'react';
import { editorTheme, MENU_KEYS } from '../editor/editorSetup.ts';

export interface DraftCodeEditorProps {
  path: string;
  text: string;
  /** Changes whenever the text was replaced from outside (the draft loaded again); typing never changes it. */
  revision: number;
  onChange(text: string): void;
}

/** The language the file's name asks for (loaded on demand), if the editor knows one. */
/** Token colours from the page's palette (apps.css), so both the light and the dark one read well. */
const highlight = HighlightStyle.define([
  { tag: [t.keyword, t.modifier, t.controlKeyword, t.operatorKeyword], color: 'var(--qv-code-keyword)' },
  { tag: [t.tagName, t.typeName, t.className], color: 'var(--qv-code-tag)' },
  { tag: [t.attributeName, t.propertyName], color: 'var(--qv-code-attr)' },
  { tag: [t.string, t.special(t.string), t.attributeValue, t.regexp], color: 'var(--qv-code-string)' },
  { tag: [t.number, t.bool, t.null, t.atom, t.unit], color: 'var(--qv-code-number)' },
  { tag: [t.comment, t.meta, t.documentMeta], color: 'var(--qv-code-comment)', fontStyle: 'italic' },
  { tag: [t.heading], fontWeight: '600' },
  { tag: [t.link, t.url], color: 'var(--qv-code-string)', textDecoration: 'underline' },
  { tag: t.invalid, color: 'var(--qv-err)' },
]);

/** Marks a document replaced from outside, which is not an edit. */
const fromOutside = Annotation.define<boolean>();

export function languageFor(path: string): LanguageDescription | null {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return LanguageDescription.matchFilename(languages, name);
}

export function DraftCodeEditor({ path, text, revision, onChange }: DraftCodeEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  const latest = useRef(onChange);
  latest.current = onChange;
  const latestText = useRef(text);
  latestText.current = text;

  useEffect(() => {
    const language = new Compartment();
    const view = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: text,
        extensions: [
          editorTheme,
          lineNumbers(),
          highlightActiveLineGutter(),
          drawSelection(),
          history(),
          syntaxHighlighting(highlight),
          EditorView.lineWrapping,
          language.of([]),
          // Ctrl+S reaches the screen, which saves only when something changed.
          keymap.of([indentWithTab, ...historyKeymap, ...defaultKeymap.filter((b) => !b.key || !MENU_KEYS.has(b.key))]),
          EditorView.updateListener.of((update) => {
            if (update.transactions.some((tr) => tr.docChanged && !tr.annotation(fromOutside))) latest.current(update.state.doc.toString());
          }),
          EditorView.contentAttributes.of({ 'aria-label': `Edit ${path}` }),
        ],
      }),
    });
    viewRef.current = view;
    let live = true;
    languageFor(path)?.load().then((support) => {
      if (live) view.dispatch({ effects: language.reconfigure(support) });
    }, () => {});
    return () => {
      live = false;
      viewRef.current = null;
      view.destroy();
    };
    // The editor is built once per file; later texts arrive through the effect below.
  }, [path]); // eslint-disable-line react-hooks/exhaustive-deps

  // A reload (after a save, or taking someone else's push) replaces the document. The screen's copy of
  // the text lags behind fast typing, so only a new revision counts as a change from outside.
  useEffect(() => {
    const view = viewRef.current;
    const text = latestText.current;
    if (!view || view.state.doc.toString() === text) return;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, annotations: fromOutside.of(true) });
  }, [revision]);

  return <div className="qv-build-code" ref={host} data-path={path} />;
}
