// The loopback client: each operation goes to the running desktop program's
// local agent bridge, found through the credentials file it writes.
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { homedir } from 'node:os';
import { join } from 'node:path';

// Required rather than imported: as an ES module, node:http resolves every
// export up front, its WebSocket among them, which loads Node's whole fetch
// stack into every start of qv for nothing.
const { request } = createRequire(import.meta.url)('node:http') as typeof import('node:http');

export const LOOPBACK_OFF_MESSAGE =
  'no agent seat configured and local agent access is off (or the wrong channel). Either save a seat credential (qv seat add <credential>), or in the Quorvane desktop app turn on Settings → Storage → "Allow local agent access". For a dev build, set QV_CHANNEL=dev.';

/** The bridge reads at most this much of a body; a longer one would arrive cut. */
export const BRIDGE_BODY_LIMIT = 4 * 1024 * 1024;

export interface LoopbackCreds {
  url: string;
  token: string;
}

export function loopbackCredsFile(env: NodeJS.ProcessEnv = process.env): string {
  if (env.QV_AGENT_FILE) return env.QV_AGENT_FILE;
  const dir = join(homedir(), '.quorvane');
  const preferred = join(dir, `agent.${env.QV_CHANNEL || 'prod'}.json`);
  try {
    readFileSync(preferred);
    return preferred;
  } catch {
    // look for the one channel that is there
  }
  try {
    const found = readdirSync(dir).filter((name) => /^agent\..+\.json$/.test(name));
    if (found.length === 1) return join(dir, found[0]);
  } catch {
    // no folder
  }
  return preferred;
}

export function loopbackCreds(file: string = loopbackCredsFile()): LoopbackCreds | null {
  try {
    const raw = JSON.parse(readFileSync(file, 'utf8'));
    if (raw && typeof raw.url === 'string' && raw.url && typeof raw.token === 'string' && raw.token) {
      return { url: raw.url, token: raw.token };
    }
  } catch {
    // missing or not JSON
  }
  return null;
}

/**
 * The bridge's address, or an error: the token goes nowhere but a loopback
 * port, whatever the credentials file says.
 */
export function bridgeAddress(url: string): { host: string; port: number } {
  const refuse = () =>
    new Error(`the local agent credentials name "${url}", which is not a loopback address (http://127.0.0.1:<port>); refusing to send the token there`);
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    throw refuse();
  }
  const hostOk = parsed.hostname === '127.0.0.1' || parsed.hostname === 'localhost';
  const plain = parsed.pathname === '/' && !parsed.search && !parsed.hash && !parsed.username && !parsed.password;
  if (parsed.protocol !== 'http:' || !hostOk || !parsed.port || !plain || /@/.test(url)) throw refuse();
  return { host: parsed.hostname, port: Number(parsed.port) };
}

interface Reply {
  status: number;
  body: string;
}

function post(address: { host: string; port: number }, token: string, body: string): Promise<Reply> {
  return new Promise((resolve, reject) => {
    const req = request(
      {
        host: address.host,
        port: address.port,
        method: 'POST',
        path: '/',
        headers: {
          'Content-Type': 'application/json',
          Authorization: `Bearer ${token}`,
          'Content-Length': Buffer.byteLength(body),
        },
      },
      (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (chunk: Buffer) => chunks.push(chunk));
        res.on('end', () => resolve({ status: res.statusCode ?? 0, body: Buffer.concat(chunks).toString('utf8') }));
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

/** How long a call is tried again while the bridge answers 503 (busy: more agents at once than it holds). */
export const BUSY_RETRY_MS = 30_000;

export interface LoopbackCallOptions {
  /** Past this, counted from the first try, a 503 is the answer. */
  busyRetryMs?: number;
  /** The first pause; each next one doubles, up to two seconds, with jitter. */
  firstPauseMs?: number;
}

export async function loopbackCall(op: string, args: unknown = {}, options: LoopbackCallOptions = {}): Promise<unknown> {
  const { busyRetryMs = BUSY_RETRY_MS, firstPauseMs = 50 } = options;
  const creds = loopbackCreds();
  if (!creds) throw new Error(LOOPBACK_OFF_MESSAGE);
  const address = bridgeAddress(creds.url);
  const body = JSON.stringify({ op, args });
  const size = Buffer.byteLength(body);
  if (size > BRIDGE_BODY_LIMIT) {
    throw new Error(`too large for the local agent bridge (${Math.round(size / 1024)} KB; it takes at most ${BRIDGE_BODY_LIMIT / 1024} KB per request)`);
  }
  const giveUpAt = Date.now() + busyRetryMs;
  let pause = firstPauseMs;
  let reply: Reply;
  for (;;) {
    try {
      reply = await post(address, creds.token, body);
    } catch (err) {
      throw new Error(`can't reach the app (${(err as Error)?.message ?? err}). Is Quorvane running?`);
    }
    // A busy bridge ran nothing of this request: trying again is safe.
    const wait = pause * (0.5 + Math.random() / 2);
    if (reply.status !== 503 || Date.now() + wait > giveUpAt) break;
    await new Promise((resolve) => setTimeout(resolve, wait));
    pause = Math.min(pause * 2, 2000);
  }
  let parsed: any = {};
  try {
    parsed = JSON.parse(reply.body) ?? {};
  } catch {
    parsed = {};
  }
  if (reply.status < 200 || reply.status > 299) {
    const error = parsed && typeof parsed === 'object' ? parsed.error : undefined;
    throw new Error(typeof error === 'string' ? error : `request failed (${reply.status})`);
  }
  return parsed?.data;
}
