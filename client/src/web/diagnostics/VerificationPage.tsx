// The encryption self-test page: every check in its layer with its last
// result, "Run all" and "run group", and the log on the right.
import { useMemo, useState } from 'react';
import { CheckCircle2, Circle, Loader2, TriangleAlert, XCircle } from 'lucide-react';
import { LAYER_HEADINGS, type CheckContext, type CheckLayer, type CheckResult, type SelfTestService } from './checkTools.ts';
import { LogPanel, columns, pageStyle, panel, smallButton } from './LogPanel.tsx';
import { useOperatorLog } from './operatorLog.ts';
import { CHECKS, isSyncedWorkspace, operatorRelayUrl, runCheck, runAll, serviceSelfTestApi, tally, type OperatorWorkspace } from './selfTest.ts';
import type { RelaySocketFactory } from './verifyClient.ts';

export interface VerificationPageProps {
  workspace: OperatorWorkspace;
  currentUser: { id: string };
  desktopAuth: { serverUrl: string; token: string } | null;
  service?: SelfTestService;
  socket?: RelaySocketFactory;
}

type RowState = CheckResult | 'running' | undefined;

function StatusIcon({ state }: { state: RowState }) {
  const size = 15;
  if (state === 'running') return <Loader2 size={size} aria-label="running" />;
  if (!state) return <Circle size={size} aria-label="idle" style={{ color: 'var(--qv-fg-3)' }} />;
  if (state.status === 'pass') return <CheckCircle2 size={size} aria-label="pass" style={{ color: 'var(--qv-ok)' }} />;
  if (state.status === 'warn') return <TriangleAlert size={size} aria-label="warn" style={{ color: 'var(--qv-warn)' }} />;
  return <XCircle size={size} aria-label="fail" style={{ color: 'var(--qv-err)' }} />;
}

const chip = { fontSize: 10.5, padding: '1px 6px', borderRadius: 9, background: 'var(--qv-bg-sub)', color: 'var(--qv-fg-2)' } as const;
const LAYERS: CheckLayer[] = ['crypto', 'access', 'sync'];

export function VerificationPage({ workspace, currentUser, desktopAuth, service, socket }: VerificationPageProps) {
  const { lines, log, clear } = useOperatorLog();
  const [states, setStates] = useState<Record<string, RowState>>({});
  const [running, setRunning] = useState(false);
  const synced = isSyncedWorkspace(workspace);
  const context = useMemo<CheckContext>(() => ({
    workspaceId: workspace.id, userId: currentUser.id, synced, wsUrl: operatorRelayUrl(workspace, desktopAuth),
    service: service ?? serviceSelfTestApi(), socket,
  }), [workspace, currentUser.id, synced, desktopAuth, service, socket]);
  const setState = (id: string, state: RowState) => setStates((s) => ({ ...s, [id]: state }));

  const exclusive = async (work: () => Promise<unknown>) => {
    setRunning(true);
    try {
      await work();
    } finally {
      setRunning(false);
    }
  };
  const runAllChecks = () => exclusive(async () => {
    clear();
    await runAll(CHECKS, context, log, setState);
  });
  const runGroup = (layer: CheckLayer) => exclusive(async () => {
    for (const check of CHECKS.filter((c) => c.layer === layer && !c.heavy)) {
      setState(check.id, 'running');
      setState(check.id, await runCheck(check, context, log));
    }
  });
  const runOne = (id: string) => exclusive(async () => {
    const check = CHECKS.find((c) => c.id === id)!;
    setState(id, 'running');
    setState(id, await runCheck(check, context, log));
  });

  const t = tally(Object.values(states).map((s) => (s === 'running' ? undefined : s)));
  return (
    <div data-screen="E2eeVerification" style={pageStyle}>
      <header style={{ display: 'flex', alignItems: 'center', gap: 12, marginBottom: 16 }}>
        <h1 style={{ margin: 0, fontSize: 18, fontWeight: 600, flex: 1 }}>E2EE Verification</h1>
        <span data-testid="checks-done">{`checks ${t.passed + t.failed + t.warned}/${CHECKS.length}`}</span>
        {t.failed > 0 && <span style={{ color: 'var(--qv-err)' }}>{`${t.failed} failed`}</span>}
        {t.failed === 0 && t.passed > 0 && <span style={{ color: 'var(--qv-ok)' }}>{`${t.passed} passed`}</span>}
        {t.warned > 0 && <span style={{ color: 'var(--qv-warn)' }}>{`${t.warned} skipped`}</span>}
        <button type="button" style={smallButton} disabled={running} onClick={() => void runAllChecks()}>Run all</button>
      </header>
      <div style={columns}>
        <div style={{ display: 'grid', gap: 14 }}>
          {LAYERS.map((layer) => (
            <section key={layer} style={panel} aria-label={LAYER_HEADINGS[layer]}>
              <div style={{ display: 'flex', alignItems: 'center', marginBottom: 6 }}>
                <h2 style={{ margin: 0, fontSize: 13, flex: 1 }}>{LAYER_HEADINGS[layer]}</h2>
                <button type="button" style={smallButton} disabled={running} onClick={() => void runGroup(layer)}>run group</button>
              </div>
              {layer !== 'crypto' && !synced && <p style={{ margin: '0 0 6px', color: 'var(--qv-fg-3)' }}>{`This workspace is local-only; ${layer} checks will skip.`}</p>}
              {CHECKS.filter((c) => c.layer === layer).map((check) => {
                const state = states[check.id];
                const last = state && state !== 'running' && state.status !== 'pass' ? state : null;
                return (
                  <div key={check.id} data-check={check.id} data-status={state === 'running' ? 'running' : state?.status ?? 'idle'} style={{ display: 'flex', gap: 8, padding: '5px 0', borderTop: '1px solid var(--qv-divider)' }}>
                    <StatusIcon state={state} />
                    <div style={{ flex: 1, minWidth: 0 }}>
                      <div style={{ display: 'flex', gap: 6, flexWrap: 'wrap', alignItems: 'center' }}>
                        <span>{check.title}</span>
                        {check.heavy && <span style={chip}>heavy</span>}
                        {check.audit.map((tag) => <span key={tag} style={chip}>{tag}</span>)}
                      </div>
                      {check.note && <div style={{ color: 'var(--qv-fg-3)' }}>{check.note}</div>}
                      {last && <div style={{ color: last.status === 'fail' ? 'var(--qv-err)' : 'var(--qv-warn)', overflowWrap: 'anywhere' }}>{last.detail}</div>}
                    </div>
                    <button type="button" style={{ ...smallButton, alignSelf: 'flex-start' }} disabled={running} onClick={() => void runOne(check.id)}>run</button>
                  </div>
                );
              })}
            </section>
          ))}
          <p style={{ margin: 0, color: 'var(--qv-fg-3)', lineHeight: 1.5 }}>
            Crypto checks need no server. Access and sync checks are non-destructive and use throwaway <code>_qv/_verify/*</code> files,
            deleted afterwards. Sync checks start two clients in this page. Heavy checks are left out of “Run all”.
          </p>
        </div>
        <LogPanel title="Results" lines={lines} empty="Click “Run all” to verify the E2EE fixes end-to-end." />
      </div>
    </div>
  );
}
