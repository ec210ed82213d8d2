// The sync diagnostics page: pick a file, follow it through the hub and, on
// the desktop, into the workspace folder on disk.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ChevronDown } from 'lucide-react';
import { fsRead } from '../shell/fsCommands.ts';
import { usePlatform } from '../shell/PlatformContext.tsx';
import {
  defaultPath, diskCompare, hubSnapshot, insertMarker, readContent, runFullTest, subscribe, unsubscribe,
  type DiagnosticsEnv, type DiagnosticsHub,
} from './diagnostics.ts';
import { LogPanel, columns, field, pageStyle, panel, smallButton } from './LogPanel.tsx';
import { useOperatorLog } from './operatorLog.ts';

export interface SyncDiagnosticsPageProps {
  workspace: { id: string; localPath?: string | null } | null;
  hub: DiagnosticsHub;
  isLocal?: boolean;
  /** Reads a workspace file from disk; the desktop's file command unless a test gives another. */
  readFile?: (base: string, path: string) => Promise<string>;
  wait?: (ms: number) => Promise<void>;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function useMetaPaths(hub: DiagnosticsHub): string[] {
  const [paths, setPaths] = useState(() => hub.getFilePaths());
  useEffect(() => {
    const update = () => setPaths(hub.getFilePaths());
    update();
    hub.doc.on('update', update);
    return () => hub.doc.off('update', update);
  }, [hub]);
  return paths;
}

export function SyncDiagnosticsPage({ workspace, hub, isLocal = false, readFile = fsRead, wait = sleep }: SyncDiagnosticsPageProps) {
  const platform = usePlatform();
  const { lines, log, clear } = useOperatorLog();
  const paths = useMetaPaths(hub);
  const [path, setPath] = useState('');
  const [subscribed, setSubscribed] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const subscribedRef = useRef<string | null>(null);
  subscribedRef.current = subscribed;

  useEffect(() => {
    if (path === '') setPath(defaultPath(paths) ?? '');
  }, [paths, path]);

  // The page's own subscription goes with it.
  useEffect(() => () => {
    if (subscribedRef.current) hub.unsubscribeFile(subscribedRef.current);
  }, [hub]);

  const folder = platform === 'desktop' ? workspace?.localPath ?? null : null;
  const env = useMemo<DiagnosticsEnv>(() => ({
    hub, isLocal, platform, log, wait,
    readDisk: folder ? (p) => readFile(folder, p).catch(() => null) : null,
  }), [hub, isLocal, platform, log, wait, folder, readFile]);

  const choose = useCallback((next: string) => {
    if (subscribedRef.current && subscribedRef.current !== next) {
      hub.unsubscribeFile(subscribedRef.current);
      setSubscribed(null);
    }
    setPath(next);
  }, [hub]);

  const doSubscribe = () => {
    if (subscribed === path) return;
    if (subscribe(env, path || null)) setSubscribed(path);
  };
  const doUnsubscribe = () => {
    if (!subscribed) return;
    unsubscribe(env, subscribed);
    setSubscribed(null);
  };
  const fullTest = async () => {
    clear();
    setBusy(true);
    try {
      if (subscribed) {
        hub.unsubscribeFile(subscribed);
        setSubscribed(null);
      }
      if (await runFullTest(env, path || null)) setSubscribed(path);
    } finally {
      setBusy(false);
    }
  };

  const status = isLocal ? 'Local (no sync)' : hub.connected ? 'Connected' : 'Disconnected';
  const needsFile = !subscribed || busy;
  return (
    <div data-screen="SyncDiagnostics" style={pageStyle}>
      <header style={{ display: 'flex', alignItems: 'center', gap: 10, marginBottom: 16 }}>
        <h1 style={{ margin: 0, fontSize: 18, fontWeight: 600 }}>Sync Diagnostics</h1>
        <span data-testid="diagnostics-status" style={{ ...smallButton, cursor: 'default' }}>{status}</span>
        <span style={{ color: 'var(--qv-fg-3)' }}>{platform}</span>
      </header>
      <div style={columns}>
        <div style={{ display: 'grid', gap: 14 }}>
          <section style={panel} aria-label="Test file">
            <h2 style={{ margin: '0 0 8px', fontSize: 13 }}>Test file</h2>
            {/* Drawn by the page, not the toolkit, so it follows the dark palette. */}
            <div style={{ position: 'relative', marginBottom: 6 }}>
              <select aria-label="file" value={paths.includes(path) ? path : ''} onChange={(e) => choose(e.target.value)} style={{ ...field, width: '100%', appearance: 'none', WebkitAppearance: 'none', paddingRight: 28 }}>
                <option value="">Select a file...</option>
                {paths.map((p) => <option key={p} value={p}>{p}</option>)}
              </select>
              <ChevronDown size={14} aria-hidden style={{ position: 'absolute', right: 9, top: '50%', transform: 'translateY(-50%)', pointerEvents: 'none', color: 'var(--qv-fg-3)' }} />
            </div>
            <input aria-label="file path" placeholder="…or type any workspace path" value={path} onChange={(e) => choose(e.target.value)} style={{ ...field, width: '100%' }} />
          </section>
          <section style={panel} aria-label="Actions">
            <h2 style={{ margin: '0 0 8px', fontSize: 13 }}>Actions</h2>
            <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
              <button type="button" style={smallButton} disabled={busy} onClick={() => void fullTest()}>Run full test</button>
              <button type="button" style={smallButton} disabled={!path || busy} onClick={doSubscribe}>Subscribe</button>
              <button type="button" style={smallButton} disabled={needsFile} onClick={doUnsubscribe}>Unsubscribe</button>
              <button type="button" style={smallButton} disabled={needsFile} onClick={() => readContent(env, subscribed)}>Read content</button>
              <button type="button" style={smallButton} disabled={needsFile} onClick={() => subscribed && insertMarker(env, subscribed)}>Insert marker</button>
              <button type="button" style={smallButton} disabled={needsFile} onClick={() => subscribed && void diskCompare(env, subscribed)}>Disk compare</button>
              <button type="button" style={smallButton} disabled={busy} onClick={() => hubSnapshot(env, subscribed)}>Hub snapshot</button>
            </div>
          </section>
          <section style={panel} aria-label="Connection">
            <h2 style={{ margin: '0 0 8px', fontSize: 13 }}>Connection</h2>
            <div style={{ fontFamily: 'var(--qv-mono)', fontSize: 12, display: 'grid', gap: 2 }}>
              <span>{isLocal ? 'mode: local (no socket)' : `ws: ${hub.connected ? 'open' : 'closed'}`}</span>
              <span>{`peers: ${hub.peers.length}`}</span>
              <span>{`fileMeta keys: ${paths.length}`}</span>
              <span>{`awareness id: ${hub.awareness.clientID}`}</span>
              {subscribed && <span>{`subscribed: ${subscribed}`}</span>}
            </div>
          </section>
        </div>
        <LogPanel title="Log" lines={lines} empty="Run a test or click an action to see logs here." copyLabel={{ text: 'Copy', title: 'Copy logs' }} onClear={clear} />
      </div>
    </div>
  );
}
