// Runs one installed app inside the workspace view: waits for its install
// record, registers its version with the qvapp scheme under a host of its
// own, waits until its code is on disk, starts its broker and shows it in a
// sandboxed frame behind a splash, keeping theme, location and the shell's
// button in step while it lives.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { appScopesFor, appDataPrefix, SHARED_READ } from '../../shared/apps/app-scope.ts';
import { DRAFT_VERSION } from '../../shared/apps/app-names.ts';
import { appActiveHosts, type IconSpec } from '../../shared/apps/app-record.ts';
import {
  MSG_APP_READY, MSG_LOCATION, MSG_SHELL_CHROME, MSG_SHELL_NUDGE, MSG_SHELL_OPEN, MSG_THEME, type FrameTheme, type FrameUser,
  type ShellToFrameMessage,
} from '../../shared/frame-protocol/messages.ts';
import type { WorkspaceFiles } from '../../shared/files/workspace-files.ts';
import { fsReadBytes, registerApp } from '../shell/fsCommands.ts';
import { openExternalUrl } from '../shell/platformServices.ts';
import { buildAppCsp } from './appCsp.ts';
import { appFrameHost, appFrameOrigin, appFrameUrl } from './appHost.ts';
import { leaseHost, type HostLease } from './hostLeases.ts';
import { AppSplash } from './AppSplash.tsx';
import { AppFrameBroker, type BrokerHub } from './broker/AppFrameBroker.ts';
import { useExternalLinkGate } from './externalLinks.tsx';
import { normalizeNudge, shellChromeOf, type ShellButton } from './shellChrome.ts';
import { useFrameLocation } from './useFrameLocation.ts';
import { waitForAppCode, type ReadBytes } from './waitForAppCode.ts';
import { waitForAppRecord } from './waitForAppRecord.ts';

export const NO_LOCAL_FOLDER = 'This workspace has no local folder on this device.';
export const START_FAILED = 'Failed to start app';
export const FRAME_SANDBOX = 'allow-scripts allow-same-origin allow-downloads';

export function otherVersionOpenedText(name: string): string {
  return `Another version of ${name} opened, so this one closed.`;
}

/** The native side the host needs; tests give their own. */
export interface FrameNative {
  registerApp(host: string, dir: string, app: string, version: string, csp: string): Promise<void>;
  readBytes: ReadBytes;
  openExternal(url: string): unknown;
}

export const desktopFrameNative: FrameNative = {
  registerApp,
  readBytes: fsReadBytes,
  openExternal: (url) => openExternalUrl(url, 'desktop'),
};

export type FrameHub = BrokerHub;
export type FrameFiles = Pick<WorkspaceFiles, 'deleteFile' | 'readBlob' | 'writeBlob'>;

export interface AppFrameHostProps {
  wsId: string;
  appName: string;
  localPath: string | null | undefined;
  /** The workspace's hub; null while it is not there yet. */
  sync: FrameHub | null;
  files: FrameFiles | null;
  theme: FrameTheme;
  user?: FrameUser | null;
  appDisplayName?: string;
  appIcon?: IconSpec;
  appColor?: string;
  appSeed?: string;
  /** The requested version; none means the record's. */
  version?: string | null;
  native?: FrameNative;
  shellButton?: ShellButton | null;
  codeTimeoutMs?: number;
}

interface RecordFields { displayName?: string; icon?: IconSpec; color?: string; galleryId?: string }

type Phase = { kind: 'waiting' } | { kind: 'started'; host: string; lease: HostLease } | { kind: 'failed'; error: string };

export function AppFrameHost(props: AppFrameHostProps) {
  const { wsId, appName, localPath, sync, files, theme, version, shellButton } = props;
  const native = props.native ?? desktopFrameNative;
  const [phase, setPhase] = useState<Phase>({ kind: 'waiting' });
  const [loaded, setLoaded] = useState(false);
  const [recordFields, setRecordFields] = useState<RecordFields>({});
  const frameRef = useRef<HTMLIFrameElement | null>(null);
  const latest = useRef({ theme, user: props.user, native });
  latest.current = { theme, user: props.user, native };
  const getFrame = useCallback(() => frameRef.current, []);
  const links = useExternalLinkGate(getFrame, props.appDisplayName ?? appName);
  const allowLink = useRef(links.allow);
  allowLink.current = links.allow;

  const host = phase.kind === 'started' ? phase.host : null;
  const post = useCallback(
    (message: ShellToFrameMessage) => {
      if (host) frameRef.current?.contentWindow?.postMessage(message, appFrameOrigin(host));
    },
    [host],
  );
  const location = useFrameLocation((path) => post({ type: MSG_LOCATION, path }));

  useEffect(() => {
    let cancelled = false;
    let disposeBroker: (() => void) | null = null;
    setLoaded(false);
    if (!localPath) {
      setPhase({ kind: 'failed', error: NO_LOCAL_FOLDER });
      return;
    }
    setPhase({ kind: 'waiting' });
    if (!sync || !files) return;
    const isCancelled = () => cancelled;
    void (async () => {
      const record = await waitForAppRecord(sync, appName, isCancelled);
      if (cancelled) return;
      setRecordFields({ displayName: record.displayName, icon: record.icon, color: record.color, galleryId: record.galleryId });
      const key = version || record.version;
      const draft = key === DRAFT_VERSION;
      let lease: HostLease | null = null;
      let shown = false;
      try {
        const frameHost = await appFrameHost(wsId, appName, key);
        if (cancelled) return;
        // Asked to close when another version takes the host: its files are what the host serves next.
        const closed = () => {
          if (cancelled) return;
          setPhase((now) => (now.kind === 'waiting' || (now.kind === 'started' && now.lease === lease)
            ? { kind: 'failed', error: otherVersionOpenedText(props.appDisplayName ?? record.displayName ?? appName) }
            : now));
        };
        lease = await leaseHost(frameHost, key, closed);
        const stopped = () => cancelled || lease!.revoked;
        if (stopped()) return;
        const { native: current } = latest.current;
        await current.registerApp(frameHost, localPath, appName, key, buildAppCsp(appActiveHosts(record, key)));
        if (stopped()) return;
        await waitForAppCode(localPath, appName, key, record.versions[key]?.files ?? {}, {
          readBytes: current.readBytes, cancelled: stopped, timeoutMs: props.codeTimeoutMs,
        });
        if (stopped()) return;
        disposeBroker = AppFrameBroker({
          getFrameWindow: () => frameRef.current?.contentWindow ?? null,
          hub: sync,
          workspaceId: wsId,
          dataPrefix: appDataPrefix(appName, { draft }),
          scopes: appScopesFor(appName, { draft }),
          grants: [SHARED_READ],
          performDelete: (path) => files.deleteFile(path),
          readBlob: (path) => files.readBlob(path),
          writeBlob: (path, bytes) => files.writeBlob(path, bytes),
          getTheme: () => latest.current.theme,
          getUser: () => latest.current.user ?? undefined,
          openExternal: (url) => latest.current.native.openExternal(url),
          allowExternal: (url) => allowLink.current(url),
          expectedOrigin: appFrameOrigin(frameHost),
        });
        setPhase({ kind: 'started', host: frameHost, lease });
        shown = true;
      } catch (error) {
        if (!cancelled) setPhase({ kind: 'failed', error: error instanceof Error ? error.message : START_FAILED });
      } finally {
        // A run that never showed its frame lets go of the host at once.
        if (!shown) lease?.release();
      }
    })();
    return () => {
      cancelled = true;
      disposeBroker?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [wsId, appName, version, localPath, sync, files]);

  // The host stays this version's until its frame is gone from the page.
  useEffect(() => {
    if (phase.kind !== 'started') return;
    const { lease } = phase;
    return () => lease.release();
  }, [phase]);

  // Theme changes reach the running app without a reload.
  const firstTheme = useRef(true);
  useEffect(() => {
    if (firstTheme.current) {
      firstTheme.current = false;
      return;
    }
    post({ type: MSG_THEME, theme });
  }, [theme, post]);

  const sendChrome = useCallback(() => post({ type: MSG_SHELL_CHROME, chrome: shellChromeOf(shellButton) }), [post, shellButton]);
  useEffect(() => shellButton?.subscribe(sendChrome), [shellButton, sendChrome]);
  useEffect(() => () => shellButton?.nudge(null), [shellButton]);

  const markLoaded = useCallback(() => {
    setLoaded(true);
    frameRef.current?.focus();
  }, []);

  useEffect(() => {
    if (!host) return;
    const origin = appFrameOrigin(host);
    const onMessage = (event: MessageEvent) => {
      const frame = frameRef.current?.contentWindow;
      if (!frame || event.source !== frame || event.origin !== origin) return;
      const data = event.data as Record<string, unknown> | null;
      if (typeof data !== 'object' || data === null) return;
      switch (data.type) {
        case MSG_APP_READY: {
          markLoaded();
          sendChrome();
          const initial = location.initial();
          if (initial !== null) post({ type: MSG_LOCATION, path: initial });
          return;
        }
        case MSG_LOCATION:
          location.reported(data.path, data.push);
          return;
        case MSG_SHELL_OPEN:
          shellButton?.open();
          return;
        case MSG_SHELL_NUDGE:
          shellButton?.nudge(normalizeNudge(data.inset));
          return;
        default:
          return;
      }
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, [host, post, location, shellButton, sendChrome, markLoaded]);

  const background = theme.vars['--qv-bg'] ?? 'var(--qv-bg)';
  const splash = useMemo(
    () => ({
      name: props.appDisplayName ?? recordFields.displayName ?? appName,
      icon: props.appIcon ?? recordFields.icon,
      color: props.appColor ?? recordFields.color,
      seed: props.appSeed ?? recordFields.galleryId ?? appName,
    }),
    [props.appDisplayName, props.appIcon, props.appColor, props.appSeed, recordFields, appName],
  );

  if (phase.kind === 'failed') {
    return <div role="alert" style={{ padding: 24, color: 'var(--qv-err)', fontSize: 'var(--qv-fz-meta)' }}>{phase.error}</div>;
  }
  return (
    <div data-qv-app-view={appName} style={{ position: 'relative', width: '100%', height: '100%', background }}>
      {host && (
        <iframe
          ref={frameRef}
          data-qv-app-frame=""
          src={appFrameUrl(host)}
          name={`qv-theme-mode=${theme.mode}`}
          sandbox={FRAME_SANDBOX}
          title={appName}
          onLoad={markLoaded}
          style={{ border: 'none', display: 'block', width: '100%', height: '100%', background }}
        />
      )}
      <AppSplash {...splash} background={background} loaded={loaded} />
      {links.dialog}
    </div>
  );
}
