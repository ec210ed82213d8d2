// Page side of the editor benchmark (e2e/bench/file-editor.mjs): the
// program's own editor of a synced note (its sync engine, IndexedDB copy and
// disk mirror running, another device typing into the same note) against a
// plain editor on the same text in the same window, without the binding,
// with keystroke-to-frame latency recorded from each keydown's timeStamp;
// and the read-only viewer opening a large app-code file, watched by a
// heartbeat whose longest gap is the page's stall.
import { EditorView } from '@codemirror/view';
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { decryptBlobAuto, encryptBlobChunked } from '../../shared/blobs/blob-format.ts';
import { randomKey } from '../../shared/crypto/primitives.ts';
import { sodiumReady } from '../../shared/crypto/sodium.ts';
import { editorExtensions } from './editorSetup.ts';
import { ReadOnlyTextViewer } from './FileViewers.tsx';

let plain: EditorView | null = null;
let samples: number[] = [];

/** The program's editor of the open file. */
function programEditor(): EditorView | null {
  const dom = document.querySelector<HTMLElement>('[data-screen="TextFileEditor"] .cm-editor');
  return dom ? EditorView.findFromDOM(dom) : null;
}

/** The length of the program's open note, once its editor is there. */
export function programTextLength(): number {
  return programEditor()?.state.doc.length ?? -1;
}

function container(name: string): HTMLElement {
  const box = document.createElement('div');
  box.dataset.bench = name;
  box.style.cssText = 'position:fixed;top:0;left:0;width:900px;height:700px;overflow:hidden;z-index:99999;background:var(--qv-bg, #fff)';
  document.body.appendChild(box);
  return box;
}

/**
 * A plain editor (the program's setup without the shared-text binding) on
 * the program's note as it is now, over the window but hidden; and the
 * keystroke sampler.
 */
export function mountPlain(): number {
  const text = programEditor()!.state.doc.toString();
  plain = new EditorView({
    parent: container('plain'), doc: text,
    extensions: editorExtensions({ path: 'bench.md', readOnly: false, onSave: () => {}, onLocalChange: () => {}, ytext: null, awareness: null }),
  });
  (plain.dom.parentElement as HTMLElement).style.visibility = 'hidden';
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

/** Focuses "program" (the program's editor) or "plain", the caret in the middle of the text. */
export function focusEditor(name: 'program' | 'plain'): void {
  (plain!.dom.parentElement as HTMLElement).style.visibility = name === 'plain' ? 'visible' : 'hidden';
  const view = name === 'plain' ? plain! : programEditor()!;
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

