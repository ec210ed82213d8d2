// The "New app" panel: five ways in, each running one operation. Each door
// opens with the keyboard in its first field.
import { useMemo, useState } from 'react';
import { appExistsText, copyApp, installPastedApp, pastedManifest } from '../../shared/apps/app-doors.ts';
import { hostsSummary } from '../../shared/apps/app-hosts.ts';
import { toAppFolderName, versionLabel } from '../../shared/apps/app-names.ts';
import { appActiveHosts, type InstalledApp } from '../../shared/apps/app-record.ts';
import { createApp, pushDraft } from '../../shared/apps/draft-assets.ts';
import { forkConfirmation } from '../../shared/apps/gallery-fork.ts';
import { fetchAppFromUrl, installFetchedBundle, urlManifest, type FetchedBundle, type UrlFetchOptions } from '../../shared/apps/gallery-url.ts';
import { hasAppRecord, readAppRecord, type RecordHub } from '../../shared/apps/installed-apps.ts';
import type { WorkspaceFiles } from '../../shared/files/workspace-files.ts';
import { CopyButton, useAction } from './appsUi.tsx';
import { ForkConfirmBody } from './gallery/ForkConfirmBody.tsx';
import { agentPrompt, NEW_APP_DOORS, singleFilePrompt, starterFile, type NewAppDoor } from './newAppTexts.ts';

export interface NewAppPanelProps {
  workspace: { id: string; name: string };
  files: WorkspaceFiles;
  hub: RecordHub;
  apps: readonly InstalledApp[];
  onCreated(name: string, opts: { openBuild: boolean }): void;
  onClose(): void;
  initialDoor?: NewAppDoor | null;
  urlFetch?: UrlFetchOptions;
  /** The desktop reads any origin, so the cross-origin note is not shown there. */
  desktop?: boolean;
}

function AgentDoor({ workspaceName }: { workspaceName: string }) {
  const [name, setName] = useState('');
  const prompt = agentPrompt({ workspaceName, appName: name });
  return (
    <div style={{ display: 'grid', gap: 10 }}>
      <p>Hand this to an agent with a seat in this workspace. It writes the app and pushes it here; nothing to publish, and every device gets it as it syncs. Every push is kept, so an earlier one is always there to open under Versions.</p>
      <div style={{ display: 'flex', gap: 8 }}>
        <input className="qv-apps-field" autoFocus placeholder="App name (optional)" value={name} onChange={(e) => setName(e.target.value)} />
        <CopyButton text={() => prompt} />
      </div>
      <p className="qv-apps-muted" style={{ margin: 0 }}>Seats: Settings → People → Agent seats</p>
      <pre className="qv-apps-pre" data-testid="agent-prompt" style={{ maxHeight: 260, overflow: 'auto' }}>{prompt}</pre>
    </div>
  );
}

function StartDoor({ files, hub, onCreated }: Pick<NewAppPanelProps, 'files' | 'hub' | 'onCreated'>) {
  const [text, setText] = useState('');
  const action = useAction();
  const folder = toAppFolderName(text.trim());
  const create = () => {
    const displayName = text.trim();
    if (!displayName || action.busy) return;
    if (hasAppRecord(hub, folder)) {
      action.setError(appExistsText(displayName));
      return;
    }
    void action.run(async () => {
      await createApp(files, { name: folder, displayName });
      await pushDraft(files, { name: folder, assets: starterFile(displayName, folder), manifest: { name: folder, version: '0.1.0', displayName } });
      onCreated(folder, { openBuild: true });
    }, 'Could not create the app.');
  };
  return (
    <div style={{ display: 'grid', gap: 10 }}>
      <p>A real, runnable app from a starter file, ready to change in Build. It talks to nothing outside this workspace until you give it a reason to.</p>
      <input className="qv-apps-field" autoFocus placeholder="What is it called?" value={text} onChange={(e) => {
        setText(e.target.value);
        action.setError(null);
      }} onKeyDown={(e) => e.key === 'Enter' && create()} />
      {text.trim() && <code className="qv-apps-muted">_qvApps/{folder}/</code>}
      {action.error && <p className="qv-apps-error" role="alert">{action.error}</p>}
      <div><button type="button" className="qv-apps-button primary" disabled={!text.trim() || action.busy} onClick={create}>{action.busy ? 'Creating…' : 'Create and open'}</button></div>
    </div>
  );
}

function PasteDoor({ files, onCreated }: Pick<NewAppPanelProps, 'files' | 'onCreated'>) {
  const [html, setHtml] = useState('');
  const action = useAction();
  const parsed = useMemo(() => (html.trim() ? pastedManifest(html) : null), [html]);
  return (
    <div style={{ display: 'grid', gap: 10 }}>
      <p>One self-contained index.html with an inline manifest. Any LLM can write one from <CopyButton className="qv-apps-link" label="this prompt" text={singleFilePrompt} />.</p>
      <textarea className="qv-apps-field" autoFocus rows={8} placeholder="<!doctype html> …" value={html} onChange={(e) => setHtml(e.target.value)} style={{ fontFamily: 'var(--qv-mono)' }} />
      {parsed && !parsed.ok && <p className="qv-apps-error" role="alert">{parsed.error}</p>}
      {parsed?.ok && (
        <p className="qv-apps-muted">
          <strong style={{ color: 'var(--qv-fg)' }}>{parsed.manifest.displayName || parsed.manifest.name}</strong> · {parsed.manifest.name} · v{parsed.manifest.version}
          <br />{hostsSummary(parsed.manifest.hosts ?? [])}
        </p>
      )}
      {action.error && <p className="qv-apps-error" role="alert">{action.error}</p>}
      <div>
        <button type="button" className="qv-apps-button primary" disabled={!parsed?.ok || action.busy} onClick={() => void action.run(async () => {
          const { name } = await installPastedApp(files, html);
          onCreated(name, { openBuild: false });
        }, 'Could not add the app.')}>{action.busy ? 'Adding…' : 'Add to workspace'}</button>
      </div>
    </div>
  );
}

function UrlDoor({ files, onCreated, urlFetch, desktop }: Pick<NewAppPanelProps, 'files' | 'onCreated' | 'urlFetch' | 'desktop'>) {
  const [url, setUrl] = useState('');
  const [bundle, setBundle] = useState<FetchedBundle | null>(null);
  const fetching = useAction();
  const forking = useAction();
  const checked = bundle ? urlManifest(bundle.manifest) : null;
  return (
    <div style={{ display: 'grid', gap: 10 }}>
      <p>Fork an app built and hosted elsewhere: its manifest and files are read from that address and copied in once, at the version they are now. A newer build there is a new fork, not an update.</p>
      {!desktop && <p className="qv-apps-muted">The address has to allow cross-origin reads.</p>}
      <div style={{ display: 'flex', gap: 8 }}>
        <input className="qv-apps-field" autoFocus type="url" placeholder="https://…" value={url} onChange={(e) => setUrl(e.target.value)} />
        <button type="button" className="qv-apps-button" disabled={!url.trim() || fetching.busy} onClick={() => void fetching.run(async () => {
          setBundle(null);
          setBundle(await fetchAppFromUrl(url.trim(), urlFetch));
        }, 'Could not fetch that app.')}>{fetching.busy ? 'Fetching…' : 'Fetch'}</button>
      </div>
      {fetching.error && <p className="qv-apps-error" role="alert">{fetching.error}</p>}
      {checked && !checked.ok && <p className="qv-apps-error" role="alert">{checked.error}</p>}
      {bundle && checked?.ok && (() => {
        const { manifest } = checked;
        const displayName = manifest.displayName || manifest.name;
        const hosts = manifest.hosts ?? [];
        // Without a version the fork is refused when it is made, with the reason.
        const version = manifest.version ?? '?';
        // The same confirmation as a gallery fork, with the address as its origin.
        const confirmation = forkConfirmation({ displayName, version, hosts, folder: manifest.name, ontoExisting: false });
        return (
          <div className="qv-apps-card" data-testid="url-fork-confirmation">
            <strong>{confirmation.title}</strong>
            <ForkConfirmBody origin={bundle.source} version={version} hosts={hosts} texts={confirmation} />
            {forking.error && <p className="qv-apps-error" role="alert">{forking.error}</p>}
            <button type="button" className="qv-apps-button primary" disabled={forking.busy} onClick={() => void forking.run(async () => {
              const { name } = await installFetchedBundle(files, bundle);
              onCreated(name, { openBuild: false });
            }, 'Could not add the app.')}>{forking.busy ? 'Forking…' : confirmation.button}</button>
          </div>
        );
      })()}
    </div>
  );
}

function CopyDoor({ files, hub, apps, onCreated }: Pick<NewAppPanelProps, 'files' | 'hub' | 'apps' | 'onCreated'>) {
  const [source, setSource] = useState('');
  const [name, setName] = useState('');
  const action = useAction();
  const chosen = apps.find((a) => a.name === source) ?? null;
  const label = (a: InstalledApp) => a.displayName || a.name;
  const chosenRecord = chosen ? readAppRecord(hub, chosen.name) : null;
  const chosenHosts = chosenRecord ? appActiveHosts(chosenRecord) : [];
  return (
    <div style={{ display: 'grid', gap: 10 }}>
      <p>A copy of an app already here, at the version it is running, under its own name. Its data does not come with it: the copy is a new app and starts empty.</p>
      <select className="qv-apps-field" autoFocus aria-label="Which app…" value={source} onChange={(e) => {
        setSource(e.target.value);
        const picked = apps.find((a) => a.name === e.target.value);
        if (picked && !name) setName(`${label(picked)} copy`);
      }}>
        <option value="">Which app…</option>
        {apps.map((a) => <option key={a.name} value={a.name}>{label(a)} · {versionLabel(a.version)}</option>)}
      </select>
      <input className="qv-apps-field" placeholder="Call the copy…" value={name} onChange={(e) => setName(e.target.value)} />
      {chosen && <p className="qv-apps-muted" style={{ margin: 0 }}>{hostsSummary(chosenHosts)}</p>}
      {action.error && <p className="qv-apps-error" role="alert">{action.error}</p>}
      <div>
        <button type="button" className="qv-apps-button primary" disabled={!chosen || !name.trim() || action.busy} onClick={() => void action.run(async () => {
          const copied = await copyApp(files, hub, source, name.trim());
          onCreated(copied.name, { openBuild: false });
        }, 'Could not copy the app.')}>{action.busy ? 'Copying…' : 'Copy'}</button>
      </div>
    </div>
  );
}

export function NewAppPanel(props: NewAppPanelProps) {
  const { workspace, apps, initialDoor, onClose } = props;
  const doors = NEW_APP_DOORS.filter((d) => d.id !== 'copy' || apps.length > 0);
  const [door, setDoor] = useState<NewAppDoor>(initialDoor && doors.some((d) => d.id === initialDoor) ? initialDoor : 'agent');
  return (
    <section className="qv-apps-card" aria-label="New app" data-testid="new-app-panel">
      <div style={{ display: 'flex', alignItems: 'center', gap: 6, flexWrap: 'wrap', marginBottom: 12 }}>
        <h2 style={{ margin: '0 10px 0 0', fontSize: 15 }}>New app</h2>
        {doors.map((d) => (
          <button key={d.id} type="button" className={`qv-apps-button${d.id === door ? ' primary' : ''}`} aria-pressed={d.id === door} onClick={() => setDoor(d.id)}>{d.label}</button>
        ))}
        <span style={{ flex: 1 }} />
        <button type="button" className="qv-apps-button" onClick={onClose}>Close</button>
      </div>
      {door === 'agent' && <AgentDoor workspaceName={workspace.name} />}
      {door === 'start' && <StartDoor {...props} />}
      {door === 'paste' && <PasteDoor {...props} />}
      {door === 'url' && <UrlDoor {...props} />}
      {door === 'copy' && <CopyDoor {...props} />}
    </section>
  );
}
