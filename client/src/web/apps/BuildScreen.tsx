// The Build screen: the draft's files in an editor beside the draft running,
// pushed back as the new draft and frozen as a version from here.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import { Link, useNavigate } from 'react-router';
import { manifestFromBundle, type AssetMap } from '../../shared/apps/app-manifest.ts';
import { appCodePath, DRAFT_VERSION } from '../../shared/apps/app-names.ts';
import { appDataPrefix } from '../../shared/apps/app-scope.ts';
import { draftEntry, savedVersions, type AppRecord } from '../../shared/apps/app-record.ts';
import { discardDraft, draftDataPlan, openDraft, pushDraft, saveDraftAsVersion } from '../../shared/apps/draft-assets.ts';
import { listAppFiles } from '../../shared/apps/installed-apps.ts';
import { formatBytes } from '../shell/format.ts';
import { appPageRoute, runRoute } from './appRoutes.ts';
import type { AppsScreenProps } from './appsEnv.ts';
import { ConfirmDialog, CopyButton, errorText, useAction } from './appsUi.tsx';
import { DraftCodeEditor } from './DraftCodeEditor.tsx';
import { agentPrompt } from './newAppTexts.ts';
import { SaveVersionDialog } from './SaveVersionDialog.tsx';
import { useApp } from './useInstalledApps.ts';

export const LOAD_RETRIES = 4;
export const LOAD_RETRY_MS = 400;
export const NOT_ARRIVED = 'The draft’s files haven’t reached this device yet.';
export const MISSING_ON_SAVE = 'Some of the draft’s files haven’t reached this device, so saving would drop them.';
const TEXT_EXTENSIONS = new Set(['html', 'htm', 'js', 'mjs', 'cjs', 'jsx', 'ts', 'tsx', 'css', 'json', 'md', 'txt', 'svg', 'xml', 'yml', 'yaml']);
const collator = new Intl.Collator();

export function draftSignature(record: AppRecord | null): string {
  const files = record ? draftEntry(record)?.files ?? {} : {};
  return Object.entries(files).sort(([a], [b]) => collator.compare(a, b)).map(([p, h]) => `${p}:${h}`).join('|');
}

function rank(path: string): number {
  if (path === 'qv.json') return 0;
  if (path === 'README.md' || path === 'qv-readme.md') return 1;
  if (path === 'index.html') return 2;
  return 3;
}

export function bundleFileOrder(paths: readonly string[]): string[] {
  return [...paths].sort((a, b) => rank(a) - rank(b) || Number(a.includes('/')) - Number(b.includes('/')) || collator.compare(a, b));
}

export function isEditableText(path: string): boolean {
  const dot = path.lastIndexOf('.');
  return dot > path.lastIndexOf('/') && TEXT_EXTENSIONS.has(path.slice(dot + 1).toLowerCase());
}

/**
 * A running app takes the focus when its frame loads; beside the editor, a
 * reload after every save would pull the keyboard away mid-typing. Focus
 * moving from the editor into the preview is sent back unless the pointer is
 * over the preview (someone clicking into the running app).
 */
export function useEditorKeepsFocus(editor: RefObject<HTMLElement | null>, preview: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const pane = preview.current;
    if (!pane) return;
    let pointerOver = false;
    const enter = () => {
      pointerOver = true;
    };
    const leave = () => {
      pointerOver = false;
    };
    const onFocusIn = (e: FocusEvent) => {
      const from = e.relatedTarget;
      if (!pointerOver && from instanceof HTMLElement && editor.current?.contains(from)) from.focus();
    };
    pane.addEventListener('pointerenter', enter);
    pane.addEventListener('pointerleave', leave);
    pane.addEventListener('focusin', onFocusIn);
    return () => {
      pane.removeEventListener('pointerenter', enter);
      pane.removeEventListener('pointerleave', leave);
      pane.removeEventListener('focusin', onFocusIn);
    };
  });
}

export interface BuildScreenProps extends AppsScreenProps {
  appName: string;
  /** The running draft; the key changes after every push so it reloads. */
  renderPreview?(reloadKey: number): ReactNode;
  missingAfterMs?: number;
  retryMs?: number;
}

type Load = { signature: string; bundle: AssetMap; missing: boolean } | null;

function OpenDraftPanel({ props, record, label, onOpened }: { props: BuildScreenProps; record: AppRecord; label: string; onOpened(): void }) {
  const listing = listAppFiles(props.hub, props.appName);
  const plan = draftDataPlan(props.appName, listing);
  const [copy, setCopy] = useState(!plan.overLimit);
  const action = useAction();
  const hasDraft = !!draftEntry(record);
  const newest = savedVersions(record)[0];
  return (
    <div className="qv-apps-card" style={{ maxWidth: 620 }}>
      <h2 style={{ marginTop: 0 }}>{hasDraft ? `Open ${label}’s draft` : `Start a draft of ${label}`}</h2>
      <p>{hasDraft ? 'The draft is the working version: what you change here, and what the next saved version is frozen from.'
        : `There is no draft right now. A new one starts from v${newest}, so you carry on from what is live rather than from an empty editor.`}</p>
      {plan.files.length > 0 && (
        <label style={{ display: 'block', margin: '10px 0' }}>
          <input type="checkbox" checked={copy} onChange={(e) => setCopy(e.target.checked)} /> Give the draft its own copy of {label}’s data, in draft-data/ ({plan.files.length} file{plan.files.length === 1 ? '' : 's'}, {formatBytes(plan.bytes)}). Without it the draft reads and writes the real files.
        </label>
      )}
      {plan.overLimit && <p className="qv-apps-muted">That is a lot to copy, so this is off by default. Leave it off and the draft runs against the real files, which is what you want for a change you trust, and not what you want for one you don’t.</p>}
      {action.error && <p className="qv-apps-error" role="alert">{action.error}</p>}
      <button type="button" className="qv-apps-button primary" disabled={action.busy} onClick={() => void action.run(async () => {
        await openDraft(props.files, { name: props.appName, files: listing, copyData: copy });
        onOpened();
      }, 'Could not open the draft.')}>{action.busy ? 'Opening…' : hasDraft ? 'Open the draft' : 'Start a draft'}</button>
    </div>
  );
}

export function BuildScreen(props: BuildScreenProps) {
  const { workspace, hub, files, appName, renderPreview, retryMs = LOAD_RETRY_MS } = props;
  const navigate = useNavigate();
  const { record, missing } = useApp(hub, appName, props.missingAfterMs);
  const signature = draftSignature(record);
  const [load, setLoad] = useState<Load>(null);
  const [bundle, setBundle] = useState<AssetMap | null>(null);
  const [unsaved, setUnsaved] = useState(false);
  const [conflict, setConflict] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [reloadKey, setReloadKey] = useState(0);
  // Counts the loads of the draft's bytes, so the editor tells a reload from its own typing.
  const [revision, setRevision] = useState(0);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [dialog, setDialog] = useState<'save' | 'discard' | null>(null);
  const versionAction = useAction();
  const [opened, setOpened] = useState(false);
  // Where the pane is too narrow for both, the editor or the running draft shows.
  const [pane, setPane] = useState<'code' | 'running'>('code');
  const unsavedRef = useRef(false);
  unsavedRef.current = unsaved;
  const editorPane = useRef<HTMLDivElement>(null);
  const previewPane = useRef<HTMLDivElement>(null);
  useEditorKeepsFocus(editorPane, previewPane);

  const draft = record ? draftEntry(record) : undefined;
  const listing = listAppFiles(hub, appName);
  const hasData = listing.some((f) => f.path.startsWith(appDataPrefix(appName)));
  const draftDataCopied = listing.some((f) => f.path.startsWith(appDataPrefix(appName, { draft: true })));
  const needsPanel = !!record && (!draft || (hasData && !draftDataCopied && !opened));

  // Loads the draft's bytes for a signature not loaded yet, retrying while blobs are still arriving.
  useEffect(() => {
    if (!record || !draft || needsPanel || load?.signature === signature) return;
    if (unsavedRef.current && load) {
      setConflict(true);
      return;
    }
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const attempt = async (left: number) => {
      const out: AssetMap = new Map();
      let missingAny = false;
      for (const rel of Object.keys(draft.files)) {
        const bytes = await files.readBlob(appCodePath(appName, DRAFT_VERSION, rel));
        if (bytes) out.set(rel, bytes);
        else missingAny = true;
      }
      if (!live) return;
      if (missingAny && left > 0) {
        timer = setTimeout(() => void attempt(left - 1), retryMs);
        return;
      }
      setLoad({ signature, bundle: out, missing: missingAny });
      setBundle(out);
      setRevision((r) => r + 1);
      setUnsaved(false);
      setConflict(false);
    };
    void attempt(LOAD_RETRIES);
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [record, draft, needsPanel, signature, load, files, appName, retryMs]);

  const paths = useMemo(() => bundleFileOrder([...(bundle?.keys() ?? [])]), [bundle]);
  const current = selected && paths.includes(selected) ? selected : paths[0] ?? null;

  const save = useCallback(async () => {
    if (!bundle || !draft) return;
    if (bundle.size < Object.keys(draft.files).length) {
      setSaveError(MISSING_ON_SAVE);
      return;
    }
    setSaving(true);
    setSaveError(null);
    try {
      await pushDraft(files, { name: appName, assets: bundle, manifest: manifestFromBundle(bundle) ?? undefined });
      setUnsaved(false);
      setConflict(false);
      setLoad(null);
      setReloadKey((k) => k + 1);
    } catch (e) {
      setSaveError(errorText(e, 'Could not save the draft.'));
    } finally {
      setSaving(false);
    }
  }, [bundle, draft, files, appName]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && e.key.toLowerCase() === 's') {
        e.preventDefault();
        if (unsavedRef.current) void save();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [save]);

  if (!record) {
    return <div className="qv-apps-page qv-build-screen" data-screen="Build">{missing ? <p>No app called {appName} in {workspace.name}.</p> : <p className="qv-apps-muted">Loading…</p>}</div>;
  }
  const label = record.displayName || record.name;
  const newest = savedVersions(record)[0] ?? null;
  const draftFileCount = draft ? Object.keys(draft.files).length : 0;
  const allLoaded = !!load && !load.missing && load.signature === signature;
  const text = current && bundle?.get(current) && isEditableText(current) ? new TextDecoder().decode(bundle.get(current)) : null;
  const runUrl = `${window.location.origin}${runRoute(workspace.id, appName, DRAFT_VERSION)}`;

  return (
    <div data-screen="Build" className="qv-build-screen">
      <header className="qv-apps-header" style={{ padding: '12px 18px', margin: 0, borderBottom: '1px solid var(--qv-divider)' }}>
        <Link className="qv-apps-link" to={appPageRoute(workspace.id, appName)}>{label}</Link>
        <span className="qv-apps-muted">/ Build{unsaved ? ' · unsaved' : ''}</span>
        <span style={{ flex: 1 }} />
        <CopyButton label="Agent prompt" text={() => agentPrompt({ workspaceName: workspace.name, appName: label })} />
        {draftFileCount > 0 && <CopyButton label="Copy link" text={() => runUrl} />}
        {newest && draft && <button type="button" className="qv-apps-button" onClick={() => setDialog('discard')}>Discard</button>}
        {bundle && (
          <button type="button" className="qv-apps-button" disabled={saving || (!unsaved && !conflict)} title={conflict ? 'Saves YOUR files, replacing what was pushed' : undefined} onClick={() => void save()}>
            {conflict ? 'Keep mine' : 'Save'}
          </button>
        )}
        <button type="button" className="qv-apps-button primary" disabled={draftFileCount === 0 || !allLoaded || saving || versionAction.busy} onClick={() => setDialog('save')}>Save version…</button>
      </header>
      {needsPanel ? <div className="qv-build-scroll" style={{ padding: 24 }}><OpenDraftPanel props={props} record={record} label={label} onOpened={() => setOpened(true)} /></div> : (
        <>
          {conflict && (
            <p role="alert" style={{ margin: 0, padding: '8px 18px', background: 'var(--qv-accent-soft)' }}>
              Someone pushed to this draft while you were editing. <button type="button" className="qv-apps-link" onClick={() => {
                setUnsaved(false);
                setConflict(false);
                setLoad(null);
              }}>Take theirs</button>
            </p>
          )}
          {load?.missing && <p role="alert" className="qv-apps-error" style={{ margin: 0, padding: '8px 18px' }}>{NOT_ARRIVED}</p>}
          {saveError && <p role="alert" className="qv-apps-error" style={{ margin: 0, padding: '8px 18px' }}>{saveError}</p>}
          <div className="qv-build-area">
          <div className="qv-build" data-pane={pane}>
            <div className="qv-build-switch qv-apps-tabs" role="tablist" aria-label="Show">
              {(['code', 'running'] as const).map((p) => (
                <button key={p} type="button" role="tab" aria-selected={p === pane} onClick={() => setPane(p)}>
                  {p === 'code' ? 'Code' : 'The draft, running'}
                </button>
              ))}
            </div>
            <nav className="qv-build-files" aria-label="Draft files">
              {!load && draftFileCount > 0 && <p className="qv-apps-muted">Loading…</p>}
              {paths.map((p) => (
                <button key={p} type="button" className="qv-apps-row" aria-current={p === current ? 'true' : undefined} onClick={() => setSelected(p)}
                  style={{ width: '100%', border: 0, background: p === current ? 'var(--qv-bg-sel)' : 'none', font: 'inherit', color: 'inherit', cursor: 'pointer', textAlign: 'left' }}>
                  <code>{p}</code>
                </button>
              ))}
            </nav>
            <div className="qv-build-editor" ref={editorPane}>
              {current && (text !== null ? (
                <DraftCodeEditor path={current} text={text} revision={revision} onChange={(next) => {
                  setBundle((was) => new Map(was ?? []).set(current, new TextEncoder().encode(next)));
                  setUnsaved(true);
                }} />
              ) : <p className="qv-apps-muted" style={{ padding: 12 }}>{current} is binary, so it saves unchanged.</p>)}
            </div>
            <div ref={previewPane} className="qv-build-preview" data-testid="draft-preview">
              <div className="qv-build-preview-head">
                <strong className="qv-build-preview-title">The draft, running</strong>
                <Link className="qv-apps-link" to={runRoute(workspace.id, appName, DRAFT_VERSION)}>Open full screen</Link>
              </div>
              {draftFileCount === 0 ? <p className="qv-apps-muted" style={{ padding: 12 }}>Save something into the draft and it runs here.</p>
                : <div style={{ flex: 1, minHeight: 0, position: 'relative' }}>{renderPreview?.(reloadKey)}</div>}
            </div>
          </div>
          </div>
        </>
      )}
      {dialog === 'save' && (
        <SaveVersionDialog record={record} label={label} busy={versionAction.busy} error={versionAction.error} onCancel={() => setDialog(null)}
          onSave={(version) => void versionAction.run(async () => {
            if (unsaved) await save();
            await saveDraftAsVersion(files, { name: appName, version, files: listAppFiles(hub, appName) });
            navigate(appPageRoute(workspace.id, appName));
          }, 'Could not save the version.')} />
      )}
      {dialog === 'discard' && (
        <ConfirmDialog title="Throw this draft away?" confirmLabel="Discard" danger busy={versionAction.busy} error={versionAction.error} onCancel={() => setDialog(null)}
          onConfirm={() => void versionAction.run(async () => {
            await discardDraft(files, { name: appName, files: listAppFiles(hub, appName) });
            navigate(appPageRoute(workspace.id, appName));
          }, 'Could not discard the draft.')}>
          <p>The draft and its data copy in draft-data/ go, and {label} goes back to opening v{newest}.</p>
        </ConfirmDialog>
      )}
    </div>
  );
}
