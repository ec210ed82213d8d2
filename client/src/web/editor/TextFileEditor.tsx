// The collaborative editor of one text file: CodeMirror bound to the file's
// shared text, so every keystroke reaches the other devices; "saving" also
// writes the whole text through the file facade, which keeps the entry's
// size current.
import { EditorView } from '@codemirror/view';
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import type * as awarenessProtocol from 'y-protocols/awareness';
import type * as Y from 'yjs';
import { editorExtensions } from './editorSetup.ts';
import { MarkdownPreview } from './MarkdownPreview.tsx';
import { presenceForFile } from './presenceFilter.ts';
import { EditorSaver, type SaveStatus } from './saveStatus.ts';
import { replayKeys, typeAhead } from './typeAhead.ts';
import type { LinkOpener } from '../markdown/MarkdownContent.tsx';

export interface TextFileEditorProps {
  path: string;
  ytext: Y.Text;
  awareness: awarenessProtocol.Awareness | null;
  activeFileMarker: string;
  writeFile: (path: string, text: string) => Promise<void>;
  onSaved?: () => void;
  onSaveStatusChange?: (status: SaveStatus) => void;
  onSizeChange?: (bytes: number) => void;
  preview?: boolean;
  readOnly?: boolean;
  /** Resolves once the file's document holds its text: the copy on this device, caught up with the relay. */
  whenLoaded?: () => Promise<void>;
  openLink?: LinkOpener;
  /** Tests reach the view through this. */
  onView?: (view: EditorView | null) => void;
}

/**
 * Whether the keyboard is free to take: nothing has it, or what had it is
 * gone (the palette that created the file, an editor replaced by a new run).
 * A field someone is typing in, or an open dialog, keeps it.
 */
export function keyboardIsFree(doc: Document = document): boolean {
  const active = doc.activeElement;
  if (!active || active === doc.body || active === doc.documentElement || !active.isConnected) return true;
  if (active instanceof HTMLElement && (active.isContentEditable || active.matches('input, textarea, select'))) return false;
  return !active.closest('[role="dialog"]');
}

/** The text as it stands, kept current only while something shows it. */
function useLiveText(ytext: Y.Text, enabled: boolean): string {
  const [text, setText] = useState(() => (enabled ? ytext.toString() : ''));
  useEffect(() => {
    if (!enabled) return;
    const update = () => setText(ytext.toString());
    update();
    ytext.observe(update);
    return () => ytext.unobserve(update);
  }, [ytext, enabled]);
  return text;
}

export function TextFileEditor(props: TextFileEditorProps) {
  const { path, ytext, awareness, activeFileMarker, readOnly = false } = props;
  const isMarkdown = path.toLowerCase().endsWith('.md');
  const preview = !!props.preview && isMarkdown;
  const host = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  // The callbacks change every render; the editor is built once per file and reads the latest.
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    const saver = new EditorSaver({
      text: () => ytext.toString(),
      write: (text) => latest.current.writeFile(path, text),
      onStatus: (status) => latest.current.onSaveStatusChange?.(status),
      onSaved: () => latest.current.onSaved?.(),
      onSize: (bytes) => latest.current.onSizeChange?.(bytes),
    });
    const sizeFollows = () => saver.sizeChanged();
    ytext.observe(sizeFollows);
    const presence = awareness ? presenceForFile(awareness, path, activeFileMarker) : null;
    const view = new EditorView({
      parent: host.current!,
      doc: ytext.toString(),
      extensions: editorExtensions({
        path, ytext, awareness: presence, readOnly,
        onSave: () => void saver.saveNow(),
        onLocalChange: () => saver.changed(),
      }),
    });
    viewRef.current = view;
    latest.current.onView?.(view);
    // A file just created or opened is there to be typed in, including what was typed while it opened.
    const previewing = !!latest.current.preview && path.toLowerCase().endsWith('.md');
    const editable = !readOnly && !previewing;
    const { held, unmounted } = typeAhead.editorMounted(path, editable);
    let live = true;
    if (!held) {
      if (editable && keyboardIsFree(view.dom.ownerDocument)) view.focus();
    } else {
      // Keys typed while it opened go in once its text is there, so they land where the caret
      // will be and before anything typed later (those are held meanwhile too).
      void (latest.current.whenLoaded?.() ?? Promise.resolve()).catch(() => {}).then(() => {
        if (!live) return;
        const keys = typeAhead.take(path);
        if (keys || keyboardIsFree(view.dom.ownerDocument)) view.focus();
        if (keys) replayKeys(view, keys);
      });
    }
    return () => {
      live = false;
      unmounted();
      ytext.unobserve(sizeFollows);
      saver.leave();
      latest.current.onView?.(null);
      viewRef.current = null;
      view.destroy();
    };
  }, [path, ytext, awareness, activeFileMarker, readOnly]);

  // Back from the preview the editor measures its lines again.
  useEffect(() => {
    if (!preview) viewRef.current?.requestMeasure();
  }, [preview]);

  const previewText = useLiveText(ytext, preview);

  // A press below or beside the text puts the cursor at the end.
  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    const view = viewRef.current;
    if (!view || readOnly || view.contentDOM.contains(event.target as Node)) return;
    if ((event.target as Element).closest?.('.cm-gutters')) return;
    event.preventDefault();
    view.focus();
    view.dispatch({ selection: { anchor: view.state.doc.length } });
  };

  return (
    <div className="qv-editor" data-screen="TextFileEditor" data-path={path}>
      <div className="qv-editor-area" ref={host} onMouseDown={onMouseDown} hidden={preview} />
      {preview && <MarkdownPreview content={previewText} openLink={props.openLink} />}
    </div>
  );
}
