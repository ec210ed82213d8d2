// Publishing one saved version: the address and name it goes out under,
// proposed from the version's own manifest and editable until the first
// publish fixes the address.
import { useEffect, useState } from 'react';
import { isValidSlug } from '../../shared/apps/app-names.ts';
import type { AppRecord } from '../../shared/apps/app-record.ts';
import {
  proposedFields, publishRefusal, publishVersion, readVersionBundle, SLUG_RULE, type PublishFields,
} from '../../shared/apps/gallery-publish.ts';
import type { WorkspaceFiles } from '../../shared/files/workspace-files.ts';
import type { AppsWorkspace } from './appsEnv.ts';
import { errorText, useAction } from './appsUi.tsx';
import type { GalleryScreensApi } from './gallery/galleryTexts.ts';

export interface PublishDialogProps {
  workspace: AppsWorkspace;
  files: WorkspaceFiles;
  api: GalleryScreensApi;
  record: AppRecord;
  version: string;
  onClose(): void;
}

type Proposal = { fields: PublishFields } | { error: string } | null;

export function PublishDialog({ workspace, files, api, record, version, onClose }: PublishDialogProps) {
  const refusal = publishRefusal(record, version, workspace.slug);
  const closeOnly = refusal?.closeOnly ?? false;
  const [proposal, setProposal] = useState<Proposal>(null);
  const [slug, setSlug] = useState('');
  const [displayName, setDisplayName] = useState('');
  const action = useAction();

  useEffect(() => {
    if (closeOnly) return;
    let live = true;
    readVersionBundle(files, record, version).then((assets) => {
      if (!live) return;
      const fields = proposedFields(record, assets);
      setProposal({ fields });
      setSlug(fields.slug);
      setDisplayName(fields.displayName);
    }, (e) => live && setProposal({ error: errorText(e, 'Could not read the app’s files.') }));
    return () => {
      live = false;
    };
    // The record changes when this very publish writes it; the proposal stays.
  }, [closeOnly, files, version]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !action.busy) onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [action.busy, onClose]);

  const fixedSlug = !!record.publishedAs;
  const slugOk = isValidSlug(slug);
  const ready = !!proposal && 'fields' in proposal && !refusal && slugOk;
  const publish = () => void action.run(async () => {
    await publishVersion(files, api, { workspaceId: workspace.id, handle: workspace.slug }, record, version, { slug, displayName });
    onClose();
  }, 'Publishing failed.');

  return (
    <div className="qv-apps-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && !action.busy && onClose()}>
      <div role="dialog" aria-modal="true" aria-label={`Publish v${version} to the gallery`} className="qv-apps-dialog" style={{ width: 'min(500px, 92vw)' }}>
        <h2 style={{ margin: '0 0 8px', fontSize: 15 }}>Publish v{version} to the gallery</h2>
        {refusal && <p className={closeOnly ? undefined : 'qv-apps-error'} role={closeOnly ? undefined : 'alert'}>{refusal.text}</p>}
        {!closeOnly && !refusal && proposal === null && <p className="qv-apps-muted">Loading…</p>}
        {proposal && 'error' in proposal && <p className="qv-apps-error" role="alert">{proposal.error}</p>}
        {!closeOnly && proposal && 'fields' in proposal && (
          <div className="qv-apps-form">
            <label>
              <span>Address</span>
              <input className="qv-apps-field" aria-label="Slug" value={slug} readOnly={fixedSlug} disabled={action.busy}
                onChange={(e) => setSlug(e.target.value.toLowerCase())} />
            </label>
            <p className={slugOk ? 'qv-apps-muted' : 'qv-apps-error'} data-testid="publish-address">
              {slugOk ? `@${workspace.slug}/${slug}` : SLUG_RULE}{fixedSlug && slugOk ? ' · fixed since it was first published' : ''}
            </p>
            <label>
              <span>Display name</span>
              <input className="qv-apps-field" aria-label="Display name" value={displayName} placeholder={slug} disabled={action.busy}
                onChange={(e) => setDisplayName(e.target.value)} />
            </label>
            <p className="qv-apps-muted">The version goes to your gallery, private to your workspaces until you list it publicly. Its bytes never change there.</p>
          </div>
        )}
        {action.error && <p className="qv-apps-error" role="alert">{action.error}</p>}
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 14 }}>
          <button type="button" className="qv-apps-button" disabled={action.busy} onClick={onClose}>{closeOnly ? 'Close' : 'Cancel'}</button>
          {!closeOnly && (
            <button type="button" className="qv-apps-button primary" disabled={!ready || action.busy} onClick={publish}>
              {action.busy ? 'Publishing…' : `Publish v${version}`}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
