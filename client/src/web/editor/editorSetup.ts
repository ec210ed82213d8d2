// The code editor's look and keys. Undo is the collaborative binding's, so it
// takes back only this user's edits; Ctrl+[ and Ctrl+] stay with History
// Back and Forward, and indenting is on Tab and Shift+Tab.
import { defaultKeymap, indentWithTab } from '@codemirror/commands';
import { markdown } from '@codemirror/lang-markdown';
import { syntaxHighlighting } from '@codemirror/language';
import { languages } from '@codemirror/language-data';
import { EditorState, type Extension } from '@codemirror/state';
import { drawSelection, EditorView, highlightActiveLineGutter, keymap, lineNumbers, type KeyBinding } from '@codemirror/view';
import * as Y from 'yjs';
import { yCollab, ySyncAnnotation, yUndoManagerKeymap } from 'y-codemirror.next';
import { editorHighlight } from './editorHighlight.ts';

/** Keys the page leaves to the window's menu. */
export const MENU_KEYS = new Set(['Mod-[', 'Mod-]']);

export const editorTheme = EditorView.theme({
  '&': { backgroundColor: 'transparent', color: 'var(--qv-fg)', height: '100%', fontSize: 'var(--qv-fz-mono)' },
  '&.cm-focused': { outline: 'none' },
  '.cm-scroller': { fontFamily: 'var(--qv-mono)', lineHeight: '1.65' },
  '.cm-content': { padding: '16px', caretColor: 'var(--qv-fg)' },
  '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--qv-fg)' },
  '.cm-gutters': { backgroundColor: 'transparent', border: 'none', borderRight: '1px solid var(--qv-divider)', color: 'var(--qv-fg-4)', minWidth: '3em' },
  '.cm-gutterElement': { padding: '0 8px' },
  '.cm-activeLineGutter': { backgroundColor: 'transparent', color: 'var(--qv-fg-3)' },
  '.cm-activeLine': { backgroundColor: 'transparent' },
  '.cm-selectionBackground, &.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-content ::selection': {
    backgroundColor: 'var(--qv-bg-sel)',
  },
  '.cm-ySelectionInfo': {
    fontSize: 'var(--qv-fz-meta)', fontFamily: 'var(--qv-sans)', padding: '1px 4px', borderRadius: '3px', opacity: '0.9',
  },
});

export interface EditorSetup {
  path: string;
  /** Null only for the benchmark's plain editor, the baseline of the binding's cost. */
  ytext: Y.Text | null;
  awareness: unknown;
  readOnly: boolean;
  onSave: () => void;
  /** An edit made here (remote edits arrive through the binding and are not this editor's to save). */
  onLocalChange: () => void;
}

export function editingKeys(onSave: () => void): KeyBinding[] {
  const save: KeyBinding = {
    key: 'Mod-s',
    preventDefault: true,
    run: () => {
      onSave();
      return true;
    },
  };
  return [save, ...yUndoManagerKeymap, indentWithTab, ...defaultKeymap.filter((b) => !b.key || !MENU_KEYS.has(b.key))];
}

export function editorExtensions(setup: EditorSetup): Extension[] {
  const { ytext, readOnly } = setup;
  const extensions: Extension[] = [
    editorTheme,
    lineNumbers(),
    highlightActiveLineGutter(),
    drawSelection(),
    syntaxHighlighting(editorHighlight),
    EditorView.lineWrapping,
  ];
  if (ytext) extensions.push(yCollab(ytext, setup.awareness, { undoManager: readOnly ? false : new Y.UndoManager(ytext) }));
  if (setup.path.toLowerCase().endsWith('.md')) extensions.push(markdown({ codeLanguages: languages }));
  if (readOnly) {
    extensions.push(EditorState.readOnly.of(true), EditorView.editable.of(false));
  } else {
    extensions.push(
      keymap.of(editingKeys(setup.onSave)),
      EditorView.updateListener.of((update) => {
        if (update.transactions.some((tr) => tr.docChanged && !tr.annotation(ySyncAnnotation))) setup.onLocalChange();
      }),
    );
  }
  return extensions;
}
