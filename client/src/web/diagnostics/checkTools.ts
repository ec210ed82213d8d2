// The self-test's vocabulary: a check, its result, and the small routines
// checks are written in.
import type { KeyServiceApi } from '../../shared/crypto/service.ts';
import type { RelaySocketFactory } from './verifyClient.ts';

export type CheckStatus = 'pass' | 'fail' | 'warn';
export type CheckLayer = 'crypto' | 'access' | 'sync';

export interface CheckResult {
  status: CheckStatus;
  detail: string;
  evidence?: string[];
}

/** The service calls the checks make; the page passes the real ones, tests a fake. */
export type SelfTestService = Pick<KeyServiceApi, 'getMyIdentity' | 'setupIdentity' | 'getMyWorkspaceKey' | 'putWorkspaceKeyGrants' | 'listWorkspaceKeys'> & {
  /** Removes everything the service holds for one file id; rejects when that fails. */
  deleteFile(workspaceId: string, fileId: string): Promise<void>;
};

export interface CheckContext {
  workspaceId: string;
  userId: string;
  synced: boolean;
  wsUrl: string | null;
  service: SelfTestService;
  socket?: RelaySocketFactory;
}

export interface Check {
  id: string;
  audit: string[];
  title: string;
  layer: CheckLayer;
  note?: string;
  heavy?: boolean;
  run(context: CheckContext): Promise<CheckResult>;
}

export const LAYER_HEADINGS: Record<CheckLayer, string> = {
  crypto: 'Crypto self-tests',
  access: 'Server access control',
  sync: 'Live encrypted sync',
};

export const pass = (detail: string, evidence?: string[]): CheckResult => ({ status: 'pass', detail, evidence });
export const warn = (detail: string): CheckResult => ({ status: 'warn', detail });

export const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Polls every 50 ms until the condition holds; past the deadline throws the text. */
export async function poll(condition: () => boolean, ms: number, failure: string): Promise<void> {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error(failure);
    await wait(50);
  }
}

export function assert(condition: unknown, failure: string): asserts condition {
  if (!condition) throw new Error(failure);
}

export function expectThrow(run: () => unknown, failure: string): void {
  let threw = false;
  try {
    run();
  } catch {
    threw = true;
  }
  if (!threw) throw new Error(failure);
}

export function bytesEqual(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((byte, i) => byte === b[i]);
}

export const utf8 = (text: string) => new TextEncoder().encode(text);
