// The agent scripts for machines without the desktop program: the seat file's
// setup lines fetch them from here. They are served from the client's build.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { HttpError, RawReply, type DevService } from '../server.ts';

const SCRIPTS = ['qv.mjs', 'qv-mcp.mjs'];

/** The built scripts' folder: QV_CLI_DIST when set, else the client's dist-cli. */
export function agentScriptsDir(): string {
  const fromEnv = process.env.QV_CLI_DIST;
  if (fromEnv) return resolve(fromEnv);
  return resolve(fileURLToPath(import.meta.url), '..', '..', '..', '..', 'client', 'dist-cli');
}

export function registerAgentScripts(service: DevService, dir: () => string = agentScriptsDir): void {
  for (const name of SCRIPTS) {
    service.route('GET', `/${name}`, () => {
      let body: Buffer;
      try {
        body = readFileSync(join(dir(), name));
      } catch {
        throw new HttpError(404, `${name} is not built here (node client/scripts/build-cli.mjs)`);
      }
      return new RawReply(200, body, { 'content-type': 'text/javascript; charset=utf-8', 'cache-control': 'no-store' });
    });
  }
}
