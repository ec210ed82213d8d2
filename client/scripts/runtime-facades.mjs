// Writes the two module facades that the qvapp scheme serves under /__qv/.
// They re-export the runtime's own copies of Yjs and the awareness protocol,
// so an app's documents come from the same library instance that syncs them.
// The export names live in src/runtime/facade-exports.json only.
//
//   node scripts/runtime-facades.mjs [out-dir]   (default: dist-runtime/)
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const clientRoot = resolve(here, '..');
export const defaultOutDir = join(clientRoot, 'dist-runtime');

/** @returns {Record<string, {module: string, global: string, exports: string[]}>} */
export function readFacadeList() {
  return JSON.parse(readFileSync(join(clientRoot, 'src/runtime/facade-exports.json'), 'utf8'));
}

const identifier = /^[A-Za-z_$][A-Za-z0-9_$]*$/;

/** The module text over `window.qv[global]`. */
export function facadeSource(global, names) {
  for (const name of [global, ...names]) {
    if (!identifier.test(name) || name === 'default') throw new Error(`not an export name: ${name}`);
  }
  if (new Set(names).size !== names.length) throw new Error(`duplicate export in ${global}`);
  return [
    '/* eslint-disable */',
    `const M=window.qv.${global};`,
    `export const{${names.join(',')}}=M;export default M;`,
  ].join('\n');
}

/** Writes every facade into outDir; returns the written file paths. */
export function writeFacades(outDir = defaultOutDir) {
  mkdirSync(outDir, { recursive: true });
  const written = [];
  for (const [file, facade] of Object.entries(readFacadeList())) {
    const path = join(outDir, file);
    writeFileSync(path, facadeSource(facade.global, facade.exports));
    written.push(path);
  }
  return written;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  for (const path of writeFacades(process.argv[2] ? resolve(process.argv[2]) : defaultOutDir)) {
    console.log(`wrote ${path}`);
  }
}
