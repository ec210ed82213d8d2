// The workspace home: what is in the workspace at a glance, or, for an empty
// one, the three ways to get a first app.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { Check, FileText, Plus, Search } from 'lucide-react';
import type { InstalledApp } from '../../shared/apps/app-record.ts';
import type { ListedEntry } from '../../shared/files/workspace-meta.ts';
import { isBlobEntry } from '../../shared/files/blob-paths.ts';
import { AppTile } from '../apps/icons/AppTile.tsx';
import { agentPrompt } from '../apps/newAppTexts.ts';
import { appsRoute, galleryRoute } from '../apps/appRoutes.ts';
import { formatBytes } from '../shell/format.ts';
import { recentsOf } from '../palette/recents.ts';
import { extensionBadge, homeFiles } from './homeLists.ts';
import './home.css';

export interface WorkspaceHomeProps {
  wsId: string;
  workspaceName: string;
  userFiles: readonly ListedEntry[];
  apps: readonly InstalledApp[];
  routePrefix: string;
  onOpenFile: (path: string) => void;
  onNewFile: () => void;
  onOpenJump: () => void;
  canAddApps: boolean;
}

const count = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

function FirstApp({ wsId, workspaceName, canAddApps }: { wsId: string; workspaceName: string; canAddApps: boolean }) {
  const navigate = useNavigate();
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <div data-screen="Workspace home" data-home="empty" className="qv-home">
      <h1 className="qv-home-title">{workspaceName}</h1>
      <p style={{ color: 'var(--qv-fg-2)', lineHeight: 1.55, maxWidth: 560 }}>
        Apps are how you do anything here. Each one owns its folder, reads Shared Files, and syncs to every device you sign in on, encrypted end to end.
      </p>
      <p className="qv-home-meta" style={{ textTransform: 'uppercase', letterSpacing: '0.08em', margin: '22px 0 10px' }}>Three ways to get your first</p>
      {canAddApps && (
        <>
          <button type="button" className="qv-home-choice" onClick={() => navigate(galleryRoute(wsId))}>
            Fork one from the gallery<small>Someone else’s app, your own copy. You see every host it talks to before it lands.</small>
          </button>
          <button type="button" className="qv-home-choice" onClick={() => void navigator.clipboard?.writeText(agentPrompt({ workspaceName })).then(() => setCopied(true), () => {})}>
            {copied ? <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6 }}><Check size={14} /> Prompt copied · hand it to your agent</span> : 'Have an agent write one'}
            <small>It writes the app and pushes it straight here. Needs an agent seat, under People.</small>
          </button>
          <button type="button" className="qv-home-choice" onClick={() => navigate(appsRoute(wsId, { new: '1', door: 'start' }))}>
            Start one yourself<small>A runnable app from a starter file, ready to change in Build.</small>
          </button>
        </>
      )}
    </div>
  );
}

export function WorkspaceHome({ wsId, workspaceName, userFiles, apps, routePrefix, onOpenFile, onNewFile, onOpenJump, canAddApps }: WorkspaceHomeProps) {
  const navigate = useNavigate();
  if (userFiles.length === 0 && apps.length === 0) return <FirstApp wsId={wsId} workspaceName={workspaceName} canAddApps={canAddApps} />;
  const listed = homeFiles(userFiles, recentsOf(wsId));
  return (
    <div data-screen="Workspace home" data-home="full" className="qv-home">
      <h1 className="qv-home-title">{workspaceName}</h1>
      <div className="qv-home-meta">{count(userFiles.length, 'file')} · {count(apps.length, 'app')}</div>
      <button type="button" className="qv-home-jump" onClick={onOpenJump}>
        <Search size={15} />
        <span style={{ flex: 1, textAlign: 'left' }}>Jump to a file or app, or type a name to create…</span>
        <span className="qv-home-meta">⌘K</span>
      </button>
      <div className="qv-home-columns">
        <section data-home-apps>
          <div className="qv-home-head">
            <h2>Apps</h2>
            <button type="button" className="qv-settings-link" style={{ background: 'none', border: 'none', color: 'var(--qv-accent)', cursor: 'pointer', font: 'inherit' }} onClick={() => navigate(galleryRoute(wsId))}>Gallery →</button>
          </div>
          {apps.map((app) => (
            <button key={app.name} type="button" className="qv-home-item" data-home-app={app.name} onClick={() => navigate(`${routePrefix}/app/${encodeURIComponent(app.name)}`)}>
              <AppTile icon={app.icon} name={app.displayName || app.name} seed={app.galleryId || app.name} color={app.color} size={22} radius={5} />
              <span>{app.displayName || app.name}</span>
            </button>
          ))}
          {canAddApps && (
            <button type="button" className="qv-home-item" style={{ color: 'var(--qv-fg-3)' }} onClick={() => navigate(galleryRoute(wsId))}>
              <Plus size={15} /> Add app
            </button>
          )}
        </section>
        <section data-home-files>
          <div className="qv-home-head"><h2>{listed.title}</h2></div>
          {listed.files.map((file) => {
            const slash = file.path.lastIndexOf('/');
            return (
              <button key={file.path} type="button" className="qv-home-item" data-home-file={file.path} onClick={() => onOpenFile(file.path)}>
                <FileText size={15} style={{ color: 'var(--qv-fg-3)', flex: 'none' }} />
                <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{file.path.slice(slash + 1)}</span>
                {slash > 0 && <span className="qv-home-meta">{file.path.slice(0, slash)}</span>}
                <span style={{ flex: 1 }} />
                {isBlobEntry(file.path, file.kind) && <span className="qv-home-badge">{extensionBadge(file.path)}</span>}
                <span className="qv-home-meta">{formatBytes(file.sizeBytes)}</span>
              </button>
            );
          })}
          <button type="button" className="qv-home-item" style={{ color: 'var(--qv-fg-3)' }} onClick={onNewFile}>
            <Plus size={15} /> Add to Shared Files
          </button>
        </section>
      </div>
    </div>
  );
}
