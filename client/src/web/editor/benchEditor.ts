// Page side of the editor benchmark (e2e/bench/file-editor.mjs): two editors
// on the same large Markdown text, one bound to a shared text and one plain,
// with keystroke-to-frame latency recorded from each keydown's timeStamp;
// and the read-only viewer opening a large app-code file, watched by a
// heartbeat whose longest gap is the page's stall.
import { EditorView } from '@codemirror/view';
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import * as Y from 'yjs';
import { decryptBlobAuto, encryptBlobChunked } from '../../shared/blobs/blob-format.ts';
import { randomKey } from '../../shared/crypto/primitives.ts';
import { sodiumReady } from '../../shared/crypto/sodium.ts';
import { editorExtensions } from './editorSetup.ts';
import { ReadOnlyTextViewer } from './FileViewers.tsx';

const views = new Map<string, EditorView>();
let samples: number[] = [];

function markdownText(bytes: number): string {
  const parts: string[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const block = `## Section ${i}\n\nSome *emphasis*, a [link](https://example.com/${i}) and \`code\` in a paragraph of ordinary prose that wraps.\n\n- item one\n- item two\n\n`;
    parts.push(block);
    size += block.length;
  }
  return parts.join('');
}

function container(name: string): HTMLElement {
  const box = document.createElement('div');
  box.dataset.bench = name;
  box.style.cssText = 'position:fixed;top:0;left:0;width:900px;height:700px;overflow:hidden;background:var(--qv-bg, #fff)';
  document.body.appendChild(box);
  return box;
}

/** Two editors on the same text: "bound" through the shared-text binding, "plain" without it. */
export function mountEditors(bytes = 1024 * 1024): number {
  const text = markdownText(bytes);
  const doc = new Y.Doc();
  const ytext = doc.getText('content');
  ytext.insert(0, text);
  boundText = ytext;
  const common = { path: 'bench.md', readOnly: false, onSave: () => {}, onLocalChange: () => {} };
  const bound = new EditorView({ parent: container('bound'), doc: text, extensions: editorExtensions({ ...common, ytext, awareness: null }) });
  // The same editor without the binding: everything else is equal.
  const plain = new EditorView({ parent: container('plain'), doc: text, extensions: editorExtensions({ ...common, ytext: null, awareness: null }) });
  views.set('bound', bound);
  views.set('plain', plain);
  document.addEventListener(
    'keydown',
    (event) => {
      const start = event.timeStamp;
      requestAnimationFrame(() => samples.push(performance.now() - start));
    },
    true,
  );
  return text.length;
}

/** Shows and focuses one editor, the caret in the middle of the text. */
export function focusEditor(name: string): void {
  for (const [other, view] of views) (view.dom.parentElement as HTMLElement).style.visibility = other === name ? 'visible' : 'hidden';
  const view = views.get(name)!;
  const middle = Math.floor(view.state.doc.length / 2);
  view.dispatch({ selection: { anchor: middle }, scrollIntoView: true });
  view.focus();
  samples = [];
}

export function takeSamples(): number[] {
  const taken = samples;
  samples = [];
  return taken;
}

let boundText: Y.Text | null = null;

/** The bound editor's shared text, which the keystrokes must have reached. */
export function sharedTextLength(): number {
  return boundText?.length ?? -1;
}

/** Longest gap between 10 ms timers while `work` runs to its end. */
async function longestGap(work: () => Promise<void>): Promise<number> {
  let last = performance.now();
  let gap = 0;
  const beat = setInterval(() => {
    const now = performance.now();
    gap = Math.max(gap, now - last);
    last = now;
  }, 10);
  try {
    await work();
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  } finally {
    clearInterval(beat);
  }
  return Math.max(gap, performance.now() - last);
}

export async function idleGap(ms = 1000): Promise<number> {
  return longestGap(() => new Promise((resolve) => setTimeout(resolve, ms)));
}

/** Opens an app-code file of `bytes` in the read-only viewer, from its encrypted blob; answers the longest stall. */
export async function openReadOnly(bytes = 5 * 1024 * 1024): Promise<{ gap: number; lines: number }> {
  await sodiumReady();
  const key = randomKey();
  const lines: string[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const line = `export const value${i} = compute(${i}, "a line of app code that is not short");`;
    lines.push(line);
    size += line.length + 1;
  }
  const plain = new TextEncoder().encode(lines.join('\n'));
  const sealed = await encryptBlobChunked(key, plain, 'bench-file');
  const box = container('viewer');
  box.style.visibility = 'visible';
  const root = createRoot(box);
  const read = async () => decryptBlobAuto(key, sealed, 'bench-file');
  const action = { revealPath: null, download: async () => {} };
  const gap = await longestGap(async () => {
    root.render(createElement(ReadOnlyTextViewer, { path: '_qvApps/bench/code/big.js', read, action, sizeBytes: plain.length }));
    while (!box.querySelector('[data-testid="read-only-text"]')) await new Promise((resolve) => setTimeout(resolve, 5));
  });
  const shown = Number(box.querySelector('[data-lines]')!.getAttribute('data-lines'));
  root.unmount();
  box.remove();
  return { gap, lines: shown };
}

