// The workspace surface on big workspaces, in one run of the real program's
// page. Run under an X server:
//
//   QV_BINARY=desktop/build-test/quorvane xvfb-run -a node e2e/bench/workspace-surface.mjs
//
// Reported, as ratios within this run so that the machine's speed cancels out:
// - building the file tree, and the first render of the Shared Files tree,
//   for 10,000 files over 1,000 files (linear work reads about 10; the
//   budget is at most 10), in a workspace whose folders keep their sizes as
//   it grows; building is also shown for one folder that holds every file,
//   whose sort cannot be linear; a round builds ten 1,000-file workspaces or
//   one of 10,000, so both sizes touch as much memory;
// - the work of one meta event (a file written on another device arrives as
//   two) with the tree on the page, at 10,000 files over 1,000 (it should
//   not grow with the workspace: the budget is 1.5), beside the same events
//   handled as the window did before (every entry listed, signed and the
//   tree rebuilt per event), which grows with it;
// - the largest gap between 10 ms timers while a folder of 2,000 entries
//   opens (this webview has no long-task API), beside the same gap on the
//   idle page; budget 200 ms;
// - the time a palette keystroke takes to show its results over 10,000 paths,
//   beside the same over 1,000 paths; budget 16 ms.
import { readFileSync } from 'node:fs';
import { build } from 'esbuild';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Program } from '../lib/program.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 7);

async function benchScript() {
  const result = await build({
    entryPoints: [join(here, '..', '..', 'client', 'src', 'web', 'files', 'benchSurface.tsx')],
    bundle: true, write: false, format: 'iife', globalName: 'qvBenchSurface', target: 'es2022', platform: 'browser',
    loader: { '.css': 'empty' }, jsx: 'automatic', define: { 'process.env.NODE_ENV': '"production"' }, minify: true, logLevel: 'silent',
  });
  return result.outputFiles.find((f) => f.path.endsWith('.js'))?.text ?? result.outputFiles[0].text;
}

// The screens' own stylesheets, so rows are laid out and painted as in the program.
const web = join(here, '..', '..', 'client', 'src', 'web');
const styles = ['files/files.css', 'palette/palette.css', 'surface/surface.css'].map((file) => readFileSync(join(web, file), 'utf8')).join('\n');

const program = await Program.start({ name: 'bench-workspace-surface' });
try {
  await program.exec(`${await benchScript()}\nwindow.qvBenchSurface = qvBenchSurface;
    const style = document.createElement('style'); style.textContent = arguments[0]; document.head.appendChild(style);`, [styles]);
  const run = (expression) => program.settle(`window.qvBenchSurface.${expression}`).then((r) => {
    if (!r.ok) throw new Error(`${expression}: ${JSON.stringify(r.error)}`);
    return r.value;
  });
  // Warm the code paths once before measuring.
  await run('timeFirstRender(1000, 2)');
  const build1k = await run(`timeTreeBuild(1000, ${ROUNDS * 3})`);
  const build10k = await run(`timeTreeBuild(10000, ${ROUNDS})`);
  const flat1k = await run(`timeTreeBuild(1000, ${ROUNDS * 3}, 'flat')`);
  const flat10k = await run(`timeTreeBuild(10000, ${ROUNDS}, 'flat')`);
  const render1k = await run(`timeFirstRender(1000, ${ROUNDS})`);
  const render10k = await run(`timeFirstRender(10000, ${ROUNDS})`);
  await run("timeMetaEvents(1000, 100, 'index')");
  const event1k = await run(`timeMetaEvents(1000, ${ROUNDS * 100}, 'index')`);
  const event10k = await run(`timeMetaEvents(10000, ${ROUNDS * 100}, 'index')`);
  const rebuild1k = await run(`timeMetaEvents(1000, ${ROUNDS * 20}, 'rebuild')`);
  const rebuild10k = await run(`timeMetaEvents(10000, ${ROUNDS * 4}, 'rebuild')`);
  const stall = await run('folderOpenStall(2000)');
  await run("paletteKeystrokes(1000, 'file 12')");
  const keys1k = await run("paletteKeystrokes(1000, 'folder 7/file 3')");
  const keys10k = await run("paletteKeystrokes(10000, 'folder 7/file 3')");
  const f = (ms) => `${ms.toFixed(2)} ms`;
  console.log(`tree build:         1,000 files ${f(build1k)}, 10,000 files ${f(build10k)}; ratio ${(build10k / build1k).toFixed(2)} (budget 10)`);
  console.log(`  one flat folder:  1,000 files ${f(flat1k)}, 10,000 files ${f(flat10k)}; ratio ${(flat10k / flat1k).toFixed(2)} (one folder holding every file: its sort grows as n log n)`);
  console.log(`first tree render:  1,000 files ${f(render1k)}, 10,000 files ${f(render10k)}; ratio ${(render10k / render1k).toFixed(2)} (budget 10)`);
  console.log(`per meta event:     1,000 files ${f(event1k)}, 10,000 files ${f(event10k)}; ratio ${(event10k / event1k).toFixed(2)} (budget 1.5)`);
  console.log(`  rebuilt per event: 1,000 files ${f(rebuild1k)}, 10,000 files ${f(rebuild10k)}; ratio ${(rebuild10k / rebuild1k).toFixed(2)} (the work before: it grows with the files)`);
  console.log(`open 2,000 entries: largest timer gap ${f(stall.open)}; idle page ${f(stall.idle)}; ratio ${(stall.open / stall.idle).toFixed(1)} (budget 200 ms)`);
  console.log(`palette keystroke:  1,000 paths median ${f(keys1k.median)} (slowest ${f(keys1k.slowest)}), 10,000 paths median ${f(keys10k.median)} (slowest ${f(keys10k.slowest)}); ratio ${(keys10k.median / keys1k.median).toFixed(2)} (budget 16 ms)`);
} finally {
  await program.stop();
}
