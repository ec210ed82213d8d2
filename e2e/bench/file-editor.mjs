// The file editor and read-only viewer in the real program's page. Run under
// an X server:
//
//   QV_BINARY=desktop/build-test/quorvane xvfb-run -a node e2e/bench/file-editor.mjs
//
// Reported, as ratios within this run:
// - median keystroke-to-frame latency (from each keydown's timeStamp to the
//   next animation frame) typing into 1 MiB of Markdown through the shared-
//   text binding, over the same editor without the binding; budget 2;
// - the longest gap between 10 ms timers while a 5 MiB app-code file opens in
//   the read-only viewer from its encrypted blob, beside the idle page's;
//   budget 200 ms.
import { readFileSync } from 'node:fs';
import { build } from 'esbuild';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Program } from '../lib/program.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', '..', 'client', 'src', 'web');
const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 6);
const KEYS_PER_ROUND = 40;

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

const program = await Program.start({ name: 'bench-file-editor' });
try {
  await program.exec(`${await benchScript()}\nwindow.qvBenchEditor = qvBenchEditor;
    const style = document.createElement('style'); style.textContent = arguments[0]; document.head.appendChild(style);`, [styles]);
  const run = (expression) => program.settle(`window.qvBenchEditor.${expression}`).then((r) => {
    if (!r.ok) throw new Error(`${expression}: ${JSON.stringify(r.error)}`);
    return r.value;
  });
  const typeKeys = async (count) => {
    for (let i = 0; i < count; i++) {
      const key = 'abcdefghij'[i % 10];
      await program.request('POST', program.sessionPath('/actions'), {
        actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
      });
    }
    await program.request('DELETE', program.sessionPath('/actions'));
  };

  const length = await run('mountEditors()');
  const latency = { bound: [], plain: [] };
  for (let round = 0; round < ROUNDS + 1; round++) {
    // Take turns so drift hits both alike; the first round warms up and is dropped.
    for (const name of round % 2 === 0 ? ['bound', 'plain'] : ['plain', 'bound']) {
      await run(`focusEditor(${JSON.stringify(name)})`);
      await typeKeys(KEYS_PER_ROUND);
      await new Promise((resolve) => setTimeout(resolve, 200));
      const taken = await run('takeSamples()');
      if (round > 0) latency[name].push(...taken);
    }
  }
  const typed = (await run('sharedTextLength()')) - length;
  const bound = median(latency.bound);
  const plain = median(latency.plain);

  const idle = await run('idleGap(1000)');
  const opened = [];
  for (let i = 0; i < 3; i++) opened.push(await run('openReadOnly()'));
  const gap = median(opened.map((o) => o.gap));

  console.log(`typing into ${(length / 1048576).toFixed(2)} MiB of Markdown, ${latency.bound.length} + ${latency.plain.length} keystrokes (${typed} reached the shared text)`);
  console.log(`  median keystroke-to-frame: bound ${bound.toFixed(1)} ms · plain ${plain.toFixed(1)} ms · ratio ${(bound / plain).toFixed(2)} (budget 2) ${bound <= 2 * plain ? 'ok' : 'OVER'}`);
  console.log(`opening 5 MiB of app code read-only (${opened[0].lines} lines shown)`);
  console.log(`  longest heartbeat gap: ${gap.toFixed(0)} ms · idle page ${idle.toFixed(0)} ms (budget 200 ms) ${gap <= 200 ? 'ok' : 'OVER'}`);
} finally {
  await program.stop();
}
