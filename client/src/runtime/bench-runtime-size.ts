// Size of runtime.js against its baseline in the same run: Yjs, lib0 and the
// y-protocols sync and awareness code bundled alone, both minified and gzipped.
//   node client/src/runtime/bench-runtime-size.ts
import { gzipSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const clientRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const common = { bundle: true, format: 'iife', platform: 'browser', target: 'es2022', minify: true, legalComments: 'none', write: false } as const;

async function gzipped(options: Parameters<typeof build>[0]): Promise<number> {
  const result = await build({ ...common, ...options });
  return gzipSync(result.outputFiles![0].contents).length;
}

const baseline = await gzipped({
  stdin: {
    contents: [
      "import * as Y from 'yjs';",
      "import * as awareness from 'y-protocols/awareness';",
      "import * as sync from 'y-protocols/sync';",
      "import * as encoding from 'lib0/encoding';",
      "import * as decoding from 'lib0/decoding';",
      'window.libs = { Y, awareness, sync, encoding, decoding };',
    ].join('\n'),
    resolveDir: clientRoot,
  },
});
const runtime = await gzipped({ entryPoints: [join(clientRoot, 'src/runtime/index.ts')] });
console.log(`baseline (yjs + lib0 + y-protocols): ${baseline} bytes gzipped`);
console.log(`runtime.js:                          ${runtime} bytes gzipped`);
console.log(`ratio: ${(runtime / baseline).toFixed(3)} (limit 1.3)`);
