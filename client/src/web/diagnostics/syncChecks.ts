// The self-test's third layer: two relay clients in the page on throwaway
// wire ids, proving the relay sees only ciphertext and refuses what it must.
import { randomKey, toBase64 } from '../../shared/crypto/primitives.ts';
import { e2eeSubmitMessages } from '../../shared/protocol/chunked-transfer.ts';
import { MAX_E2EE_STORED_BYTES } from '../../shared/protocol/relay-limits.ts';
import { E2EE_KIND_UPDATE, E2EE_KIND_UPDATE_SIGNED, E2EE_NACK_TOO_LARGE, E2EE_NACK_UNSIGNED, encodeE2eeSubmit } from '../../shared/protocol/relay-messages.ts';
import { containsBytes } from './leakCheck.ts';
import { assert, pass, poll, utf8, wait, type Check, type CheckContext, type CheckResult } from './checkTools.ts';
import { VerifyClient } from './verifyClient.ts';

export const NO_SOCKET = 'no sync socket · skipping';
export const VERIFY_PREFIX = '_qv/_verify/';

const OPEN_MS = 6000;
const CONVERGE_MS = 6000;
const FIRST_FRAME_MS = 4000;
const NACK_MS = 8000;

interface Throwaway {
  wireId: string;
  client(options: { key: Uint8Array; trustedSignKeys?: Set<string> }): VerifyClient;
}

/** Runs a sync check on a fresh wire id; the clients close and the file is deleted whatever happens. */
async function onThrowaway(context: CheckContext, body: (t: Throwaway) => Promise<CheckResult>): Promise<CheckResult> {
  const wsUrl = context.wsUrl;
  assert(wsUrl, NO_SOCKET);
  const wireId = `${VERIFY_PREFIX}${crypto.randomUUID()}`;
  const clients: VerifyClient[] = [];
  let result: CheckResult;
  try {
    result = await body({
      wireId,
      client: (options) => {
        const c = new VerifyClient({ wsUrl, socket: context.socket, ...options });
        clients.push(c);
        return c;
      },
    });
  } catch (error) {
    result = { status: 'fail', detail: error instanceof Error ? error.message : String(error) };
  } finally {
    for (const c of clients) c.close();
  }
  try {
    await context.service.deleteFile(context.workspaceId, wireId);
  } catch (error) {
    const reason = error instanceof Error ? error.message : String(error);
    return { status: 'fail', detail: `${result.detail} · clean-up of ${wireId} failed: ${reason}`, evidence: result.evidence };
  }
  return result;
}

async function opened(clients: VerifyClient[]): Promise<void> {
  const timeout = new Promise<never>((_, reject) => setTimeout(() => reject(new Error(clients.length > 1 ? 'a socket did not open' : 'socket did not open')), OPEN_MS));
  await Promise.race([Promise.all(clients.map((c) => c.whenOpen)), timeout]);
}

/** Types a text in one transaction, so the update carries it as one run. */
function type(client: VerifyClient, wireId: string, text: string): void {
  client.doc(wireId).getText('content').insert(0, text);
}

async function pair(t: Throwaway, keys: [Uint8Array, Uint8Array], trustedByB?: (a: VerifyClient) => Set<string>) {
  const a = t.client({ key: keys[0] });
  const b = t.client({ key: keys[1], trustedSignKeys: trustedByB?.(a) });
  await opened([a, b]);
  a.subscribe(t.wireId);
  b.subscribe(t.wireId);
  await wait(200);
  const typed = `verify-${crypto.randomUUID()}`;
  type(a, t.wireId, typed);
  return { a, b, typed };
}

async function expectNack(client: VerifyClient, wireId: string, reason: number, label: string): Promise<CheckResult> {
  await poll(() => client.nacks.some((n) => n.wireId === wireId), NACK_MS, `no NACK for the ${label} submit within ${NACK_MS / 1000} s`);
  const nack = client.nacks.find((n) => n.wireId === wireId)!;
  assert(nack.reason === reason, `NACK reason ${nack.reason}, expected ${reason}`);
  return pass(`NACK reason ${reason}`);
}

const sync = (check: Omit<Check, 'layer'>): Check => ({ ...check, layer: 'sync' });

export const syncChecks: Check[] = [
  sync({
    id: 'content-blind-wire', audit: ['#7'], title: 'Relay sees only ciphertext (no plaintext on the wire)',
    run: (context) => onThrowaway(context, async (t) => {
      const a = t.client({ key: randomKey() });
      await opened([a]);
      a.subscribe(t.wireId);
      await wait(150);
      const marker = `VERIFY-PLAINTEXT-${crypto.randomUUID()}`;
      const before = a.sent.length;
      type(a, t.wireId, marker);
      await poll(() => a.sent.length > before, FIRST_FRAME_MS, 'no frame was sent');
      const needle = utf8(marker);
      assert(!a.sent.some((m) => containsBytes(m, needle)), 'the marker appears in plaintext on the wire');
      return pass(`${a.sent.length} messages sent, none carries the marker`);
    }),
  }),
  sync({
    id: 'two-client-convergence', audit: ['#7'], title: 'Two clients converge through the relay',
    run: (context) => onThrowaway(context, async (t) => {
      const key = randomKey();
      const { b, typed } = await pair(t, [key, key]);
      await poll(() => b.text(t.wireId) === typed, CONVERGE_MS, 'B did not receive what A typed within 6 s');
      return pass('B shows what A typed');
    }),
  }),
  sync({
    id: 'decrypt-failure-surfaced', audit: ['#2'], title: 'Wrong-key client records a failure, not a silent blank',
    run: (context) => onThrowaway(context, async (t) => {
      const { b } = await pair(t, [randomKey(), randomKey()]);
      await poll(() => b.decryptFailures > 0, CONVERGE_MS, 'B counted no decrypt failure within 6 s');
      assert(b.applied === 0, 'B applied a frame under the wrong key');
      assert(b.text(t.wireId) === '', 'B shows text it cannot have decrypted');
      return pass(`${b.decryptFailures} decrypt failure(s) counted; nothing applied`);
    }),
  }),
  sync({
    id: 'signed-authorship-trusted', audit: ['#1'], title: 'Signed frame from a trusted author is applied',
    run: (context) => onThrowaway(context, async (t) => {
      const key = randomKey();
      const { b, typed } = await pair(t, [key, key], (a) => new Set([toBase64(a.author.sign.publicKey)]));
      await poll(() => b.text(t.wireId) === typed, CONVERGE_MS, 'B did not apply the trusted author’s frame within 6 s');
      assert(b.verifyFailures === 0, `B counted ${b.verifyFailures} verify failure(s)`);
      assert(b.outcomes.some((o) => o.status === 'applied' && o.signed), 'no applied, signed outcome');
      return pass('applied and signed');
    }),
  }),
  sync({
    id: 'signed-authorship-untrusted', audit: ['#1'], title: 'Signed frame from an untrusted author is rejected',
    run: (context) => onThrowaway(context, async (t) => {
      const key = randomKey();
      const { b } = await pair(t, [key, key], () => new Set());
      await poll(() => b.verifyFailures > 0, CONVERGE_MS, 'B counted no verify failure within 6 s');
      assert(b.applied === 0, 'B applied a frame from an untrusted author');
      assert(b.text(t.wireId) === '', 'B shows an untrusted author’s text');
      return pass(`${b.verifyFailures} verify failure(s); nothing applied`);
    }),
  }),
  sync({
    id: 'oversized-nack', audit: ['#8'], title: 'Oversized submit draws a NACK (not a silent drop)',
    run: (context) => onThrowaway(context, async (t) => {
      const a = t.client({ key: randomKey() });
      await opened([a]);
      for (const m of e2eeSubmitMessages(t.wireId, E2EE_KIND_UPDATE_SIGNED, new Uint8Array(MAX_E2EE_STORED_BYTES + 1), 1)) a.sendRaw(m);
      return expectNack(a, t.wireId, E2EE_NACK_TOO_LARGE, 'oversized');
    }),
  }),
  sync({
    id: 'unsigned-nack', audit: ['#1', '#10'], title: 'Unsigned submit is refused storage (strict signing)',
    run: (context) => onThrowaway(context, async (t) => {
      const a = t.client({ key: randomKey() });
      await opened([a]);
      a.sendRaw(encodeE2eeSubmit(t.wireId, E2EE_KIND_UPDATE, new Uint8Array(64)));
      return expectNack(a, t.wireId, E2EE_NACK_UNSIGNED, 'unsigned');
    }),
  }),
];
