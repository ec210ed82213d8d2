// Builds the two agent scripts that the program installs into ~/.quorvane:
// dist-cli/qv.mjs and dist-cli/qv-mcp.mjs, self-contained ES modules for Node 22.
// An older Node gets one line of ours instead of a stack trace: the prelude
// runs before any bundled code, and the syntax is lowered so that Node 16 and
// later can parse the file far enough to run it.
//
//   node scripts/build-cli.mjs [out-dir]   (default: dist-cli/)
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

export const NODE_PRELUDE = [
  '#!/usr/bin/env node',
  'if (Number(process.versions.node.split(".")[0]) < 22) {',
  '  process.stderr.write("qv needs Node 22 or later (this is " + process.version + ")\\n");',
  '  process.exit(1);',
  '}',
].join('\n');

const clientRoot = resolve(fileURLToPath(import.meta.url), '..', '..');

export async function buildCli(outDir = join(clientRoot, 'dist-cli')) {
  const outputs = [];
  for (const name of ['qv', 'qv-mcp']) {
    const outfile = join(outDir, `${name}.mjs`);
    await build({
      entryPoints: [join(clientRoot, 'src/cli', `${name}.ts`)],
      outfile,
      bundle: true,
      platform: 'node',
      format: 'esm',
      target: 'node16',
      supported: { 'top-level-await': true },
      banner: { js: NODE_PRELUDE },
      legalComments: 'none',
      logLevel: 'warning',
    });
    outputs.push(outfile);
  }
  return outputs;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  for (const path of await buildCli(process.argv[2] ? resolve(process.argv[2]) : undefined)) console.log(`wrote ${path}`);
}
