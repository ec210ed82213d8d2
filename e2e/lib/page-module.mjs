// Runs one of the client's own modules inside the real page: the module is
// bundled on its own (a second copy, not the page's instance) and handed to
// the page as an executed script that sets one global. The page itself
// exposes nothing for tests.
import { build } from 'esbuild';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const clientSource = join(here, '..', '..', 'client', 'src');

const bundles = new Map();

/** The script text that defines `window[globalName]` as the module's exports. */
export async function pageModuleScript(entry, globalName) {
  const key = `${entry}\n${globalName}`;
  if (!bundles.has(key)) {
    const result = await build({
      entryPoints: [join(clientSource, entry)],
      bundle: true,
      write: false,
      format: 'iife',
      globalName,
      target: 'es2022',
      platform: 'browser',
      logLevel: 'silent',
      // The page has the client's styles already.
      loader: { '.css': 'empty' },
    });
    bundles.set(key, result.outputFiles[0].text);
  }
  return bundles.get(key);
}

/** Defines the module's exports as `window[globalName]` in the program's page. */
export async function loadPageModule(program, entry, globalName) {
  const script = await pageModuleScript(entry, globalName);
  await program.exec(`${script}\nwindow.${globalName} = ${globalName};`);
}
