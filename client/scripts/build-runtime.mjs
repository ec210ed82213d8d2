// Builds the app runtime into dist-runtime/: runtime.js as one classic
// script (an IIFE, since the scheme injects it with a plain <script> tag),
// plus the module facades that re-export its libraries.
//
//   node scripts/build-runtime.mjs [out-dir]   (default: dist-runtime/)
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

import { clientRoot, defaultOutDir, writeFacades } from './runtime-facades.mjs';

export async function buildRuntime(outDir = defaultOutDir, { minify = true } = {}) {
  const outfile = join(outDir, 'runtime.js');
  await build({
    entryPoints: [join(clientRoot, 'src/runtime/index.ts')],
    outfile,
    bundle: true,
    format: 'iife',
    platform: 'browser',
    target: 'es2022',
    minify,
    legalComments: 'none',
    logLevel: 'warning',
  });
  return [outfile, ...writeFacades(outDir)];
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const outDir = process.argv[2] ? resolve(process.argv[2]) : defaultOutDir;
  for (const path of await buildRuntime(outDir)) console.log(`wrote ${path}`);
}
