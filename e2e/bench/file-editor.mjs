// The file editor and read-only viewer in the real program's page. Run under
// an X server, after `make test-build`:
//
//   PATH=$PWD/node_modules/.bin:$PATH QV_BINARY=$PWD/desktop/build-test/quorvane \
//     xvfb-run -a -s "-screen 0 1600x1000x24" node e2e/bench/file-editor.mjs
//
// Settings (environment): QV_BENCH_ROUNDS (default 6).
//
// Reported, as ratios within this run:
// - keystroke-to-frame latency (from each keydown's timeStamp to the next
//   animation frame) typing into a 1 MiB Markdown note in the program's own
//   editor, on a new device signed in with a sync folder (sync engine,
//   IndexedDB copy and disk mirror running) while another device (a headless
//   hub in this process) types 10 characters a second into the same note;
//   against a plain editor (the same setup without the shared-text binding)
//   on the same text in the same window. Rounds alternate; the first warms
//   up and is dropped; per round the ratio of medians, then median (range);
//   budget 2;
// - the longest gap between 10 ms timers while a 5 MiB app-code file opens in
//   the read-only viewer from its encrypted blob, beside the idle page's;
//   budget 200 ms.
import { readFileSync } from 'node:fs';
import { build } from 'esbuild';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { clickElement, goTo, waitShowing } from '../lib/window-actions.mjs';
import { benchAccount, commandName, focusWindowOf, newDevice, programPids, ratioText, sleep, tempFolder } from './support.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', '..', 'client', 'src', 'web');
const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 6);
const KEYS_PER_ROUND = 40;
const NOTE = 'notes/long.md';

function markdownText(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const block = `## Section ${i}\n\nSome *emphasis*, a [link](https://example.com/${i}) and \`code\` in a paragraph of ordinary prose that wraps.\n\n- item one\n- item two\n\n`;
    parts.push(block);
    size += block.length;
  }
  return parts.join('');
}

async function benchScript() {
  const result = await build({
    entryPoints: [join(web, 'editor', 'benchEditor.ts')],
    bundle: true, write: false, format: 'iife', globalName: 'qvBenchEditor', target: 'es2022', platform: 'browser',
    loader: { '.css': 'empty' }, jsx: 'automatic', define: { 'process.env.NODE_ENV': '"production"' }, minify: true, logLevel: 'silent',
  });
  return result.outputFiles.find((f) => f.path.endsWith('.js'))?.text ?? result.outputFiles[0].text;
}

const styles = ['editor/editor.css', 'markdown/markdown.css'].map((file) => readFileSync(join(web, file), 'utf8')).join('\n');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const account = await benchAccount();
const workspace = await account.addWorkspace('Editor');
const writer = await account.open(workspace);
await writer.files.writeFile(NOTE, markdownText(1024 * 1024));
const folder = tempFolder('qv-bench-sync-');
const program = await newDevice(account, 'bench-file-editor', { syncFolder: folder.path });
let typing = true;
let typedByOther = 0;
let other = Promise.resolve();
try {
  await goTo(program, `/w/${workspace.id}/f/${NOTE}`);
  await waitShowing(program, '[data-screen="TextFileEditor"] .cm-content');
  await focusWindowOf(programPids(program).find((pid) => commandName(pid) === 'quorvane'));
  await clickElement(program, '[data-screen="TextFileEditor"] .cm-content');
  await program.exec(`${await benchScript()}\nwindow.qvBenchEditor = qvBenchEditor;
    const style = document.createElement('style'); style.textContent = arguments[0]; document.head.appendChild(style);`, [styles]);
  const run = (expression) => program.settle(`window.qvBenchEditor.${expression}`).then((r) => {
    if (!r.ok) throw new Error(`${expression}: ${JSON.stringify(r.error)}`);
    return r.value;
  });
  await program.waitFor(async () => (await run('programTextLength()')) >= 1024 * 1024, 'the note in the editor', 60_000);
  const length = await run('mountPlain()');
  // The other device types at the end of the note all along.
  const noteDoc = await writer.openWire(writer.meta.getMap('fileMeta').get(NOTE).get('fileId'));
  other = (async () => {
    const text = noteDoc.getText('content');
    while (typing) {
      text.insert(text.length, 'abcdefghij '[typedByOther++ % 11]);
      await sleep(100);
    }
  })();
  const typeKeys = async (count) => {
    for (let i = 0; i < count; i++) {
      const key = 'abcdefghij'[i % 10];
      await program.request('POST', program.sessionPath('/actions'), {
        actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
      });
    }
    await program.request('DELETE', program.sessionPath('/actions'));
  };
  const latency = { program: [], plain: [] };
  const ratios = [];
  for (let round = 0; round < ROUNDS + 1; round++) {
    // Take turns so drift hits both alike; the first round warms up and is dropped.
    const medians = {};
    for (const name of round % 2 === 0 ? ['program', 'plain'] : ['plain', 'program']) {
      await run(`focusEditor(${JSON.stringify(name)})`);
      await typeKeys(KEYS_PER_ROUND);
      await sleep(200);
      const taken = await run('takeSamples()');
      medians[name] = median(taken);
      if (round > 0) latency[name].push(...taken);
    }
    if (round > 0) ratios.push(medians.program / medians.plain);
  }
  const programMs = median(latency.program);
  const plainMs = median(latency.plain);

  const idle = await run('idleGap(1000)');
  const opened = [];
  for (let i = 0; i < 3; i++) opened.push(await run('openReadOnly()'));
  const gap = median(opened.map((o) => o.gap));

  console.log(`typing into ${(length / 1048576).toFixed(2)} MiB of Markdown, ${latency.program.length} + ${latency.plain.length} keystrokes, while another device typed ${typedByOther} characters into it`);
  console.log(`  median keystroke-to-frame: program ${programMs.toFixed(1)} ms · plain ${plainMs.toFixed(1)} ms · per round ${ratioText(ratios)} (budget 2)`);
  console.log(`opening 5 MiB of app code read-only (${opened[0].lines} lines shown)`);
  console.log(`  longest heartbeat gap: ${gap.toFixed(0)} ms · idle page ${idle.toFixed(0)} ms (budget 200 ms) ${gap <= 200 ? 'ok' : 'OVER'}`);
} finally {
  typing = false;
  await other;
  await program.stop();
  await writer.close();
  await account.close();
  await folder.remove();
}
