// Running the self-test's checks: one at a time, each result logged, a thrown
// error turned into a failure, and nothing a check does ever stops the run.
import { apiFetch } from '../../shared/api/request.ts';
import { encodedSegment, idSegment } from '../../shared/api/pathParts.ts';
import { keyServiceApi } from '../../shared/crypto/service.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { relaySocketUrl } from '../../shared/protocol/relay-messages.ts';
import { accessChecks } from './accessChecks.ts';
import type { Check, CheckContext, CheckResult, SelfTestService } from './checkTools.ts';
import { cryptoChecks } from './cryptoChecks.ts';
import type { LogSink } from './operatorLog.ts';
import { syncChecks } from './syncChecks.ts';

export const CHECKS: Check[] = [...cryptoChecks, ...accessChecks, ...syncChecks];

const STATUS_LEVEL = { pass: 'ok', warn: 'warn', fail: 'error' } as const;

export async function runCheck(check: Check, context: CheckContext, log: LogSink): Promise<CheckResult> {
  let result: CheckResult;
  try {
    await initCrypto();
    result = await check.run(context);
  } catch (error) {
    result = { status: 'fail', detail: error instanceof Error ? error.message : String(error) };
  }
  log(STATUS_LEVEL[result.status], `${check.title} [${check.audit.join(' ')}] — ${result.detail}`);
  for (const line of result.evidence ?? []) log('info', `    ${line}`);
  return result;
}

export interface RunTally {
  passed: number;
  failed: number;
  warned: number;
}

export function tally(results: Iterable<CheckResult | undefined>): RunTally {
  const t = { passed: 0, failed: 0, warned: 0 };
  for (const r of results) {
    if (r?.status === 'pass') t.passed++;
    else if (r?.status === 'fail') t.failed++;
    else if (r?.status === 'warn') t.warned++;
  }
  return t;
}

/** "Run all": every check not marked heavy, in order, framed by a start and a summary line. */
export async function runAll(
  checks: Check[], context: CheckContext, log: LogSink, onResult: (id: string, result: CheckResult | 'running') => void,
): Promise<RunTally> {
  const chosen = checks.filter((c) => !c.heavy);
  log('info', `=== Running ${chosen.length} checks (heavy checks excluded) ===`);
  const results: CheckResult[] = [];
  for (const check of chosen) {
    onResult(check.id, 'running');
    const result = await runCheck(check, context, log);
    results.push(result);
    onResult(check.id, result);
  }
  const t = tally(results);
  log(t.failed === 0 ? 'ok' : 'error', `=== Done: ${t.passed} passed, ${t.failed} failed, ${t.warned} skipped ===`);
  return t;
}

/** The throwaway file ids hold slashes, so each travels as one encoded path segment. */
export function deleteFileUrl(workspaceId: string, fileId: string): string {
  return `/api/workspaces/${idSegment(workspaceId, 'workspace id')}/files/${encodedSegment(fileId, 'file id')}`;
}

export function serviceSelfTestApi(): SelfTestService {
  // Looked up at each call: the page may render before the key service is configured.
  const keys = () => keyServiceApi();
  return {
    getMyIdentity: () => keys().getMyIdentity(),
    setupIdentity: (envelope) => keys().setupIdentity(envelope),
    getMyWorkspaceKey: (id) => keys().getMyWorkspaceKey(id),
    putWorkspaceKeyGrants: (id, grants, extra) => keys().putWorkspaceKeyGrants(id, grants, extra),
    listWorkspaceKeys: (id) => keys().listWorkspaceKeys(id),
    async deleteFile(workspaceId, fileId) {
      const res = await apiFetch(deleteFileUrl(workspaceId, fileId), { method: 'DELETE' });
      if (res.status < 200 || res.status > 299) throw new Error(`delete answered ${res.status}`);
    },
  };
}

export interface OperatorWorkspace {
  id: string;
  canSync?: unknown;
  localOnly?: unknown;
}

/** Synced unless the record says it cannot sync or lives only on this device. */
export function isSyncedWorkspace(workspace: OperatorWorkspace | null | undefined): boolean {
  return !!workspace && workspace.canSync !== false && workspace.localOnly !== true;
}

/** The workspace's relay socket URL, or null without a desktop session or sync. */
export function operatorRelayUrl(
  workspace: OperatorWorkspace | null | undefined, desktopAuth: { serverUrl: string; token: string } | null | undefined,
): string | null {
  if (!workspace || !desktopAuth || !isSyncedWorkspace(workspace)) return null;
  return relaySocketUrl(desktopAuth.serverUrl, workspace.id, desktopAuth.token);
}
