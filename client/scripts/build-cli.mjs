// Builds the two agent scripts that the program installs into ~/.quorvane:
// dist-cli/qv.mjs and dist-cli/qv-mcp.mjs, self-contained ES modules for Node 22.
//
//   node scripts/build-cli.mjs [out-dir]   (default: dist-cli/)
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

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
      target: 'node22',
      banner: { js: '#!/usr/bin/env node' },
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
