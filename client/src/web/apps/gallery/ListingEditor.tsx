// Edits a published app's manifest fields; any change publishes a new version.
import { useEffect, useState } from 'react';
import type { IconSpec } from '../../../shared/apps/app-record.ts';
import { MarkdownContent } from '../../markdown/MarkdownContent.tsx';
import { errorText } from '../appsUi.tsx';
import { IconPicker } from '../icons/IconPicker.tsx';
import { addTags, bumpPatch, normalizeTag, withoutStatus, type GalleryDetailData, type GalleryScreensApi, type GallerySummary } from './galleryTexts.ts';

type Edits = Partial<{ displayName: string; blurb: string; icon: IconSpec | null; color: string | null; tags: string[] }>;

/** The version a revision publishes: the one typed, else the patch after the current one. */
export function revisionVersion(current: string | null | undefined, typed: string | null): string {
  return typed?.trim() || bumpPatch(current || '1.0.0');
}

function TagField({ tags, onChange }: { tags: string[]; onChange(tags: string[]): void }) {
  const [text, setText] = useState('');
  const commit = (value: string) => {
    const next = addTags(tags, value);
    if (next.length !== tags.length) onChange(next);
    setText('');
  };
  return (
    <div style={{ display: 'flex', flexWrap: 'wrap', gap: 4, alignItems: 'center' }}>
      {tags.map((t) => (
        <span key={t} className="qv-apps-badge">{t} <button type="button" className="qv-apps-link" aria-label={`Remove ${t}`} onClick={() => onChange(tags.filter((x) => x !== t))}>×</button></span>
      ))}
      <input className="qv-apps-field" aria-label="Tags" placeholder={tags.length ? 'Add a tag' : 'Tags: words people search for, separated by spaces'} value={text} style={{ flex: 1, minWidth: 120 }}
        onChange={(e) => {
          const value = e.target.value;
          if (/[\s,]/.test(value)) commit(value);
          else setText(value.toLowerCase().replace(/[^a-z0-9-]/g, ''));
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            commit(text);
          } else if (e.key === 'Backspace' && text === '' && tags.length > 0) onChange(tags.slice(0, -1));
        }}
        onBlur={() => text && commit(text)} />
    </div>
  );
}

export { normalizeTag };

export function ListingEditor({ app, api, onDone }: { app: GallerySummary; api: GalleryScreensApi; onDone(): void }) {
  const [detail, setDetail] = useState<GalleryDetailData | null>(null);
  const [edits, setEdits] = useState<Edits>({});
  const [typedVersion, setTypedVersion] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    api.galleryDetail(app.id).then(setDetail, () => {});
  }, [api, app.id]);

  const current = { ...app, ...(detail ?? {}) };
  const field = <K extends keyof Edits>(key: K, fallback: Edits[K]) => (key in edits ? edits[key] : fallback) as NonNullable<Edits[K]> | Edits[K];
  const changed = Object.keys(edits).length > 0;
  const version = revisionVersion(current.currentVersion, typedVersion);
  const set = (patch: Edits) => {
    setMessage(null);
    setEdits((e) => ({ ...e, ...patch }));
  };
  const publish = async () => {
    setBusy(true);
    setError(null);
    try {
      const reply = await api.galleryRevise(app.id, { ...edits, version });
      setMessage(`Published v${reply.version}.`);
      setEdits({});
      setTypedVersion(null);
      onDone();
    } catch (e) {
      setError(withoutStatus(errorText(e, 'Could not update the manifest')));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="qv-apps-card" data-testid="listing-editor">
      <h3 style={{ marginTop: 0 }}>Manifest</h3>
      <p className="qv-apps-muted">How your app introduces itself: its name, icon, and version. Changing any of these publishes a new version.</p>
      <p className="qv-apps-muted">These fields are {detail?.singleFile ? 'your app\'s inline qv+json' : 'your qv.json'}; editing them here edits that file.</p>
      <div style={{ display: 'grid', gap: 10 }}>
        <IconPicker icon={field('icon', current.icon ?? null)} seed={app.id} name={field('displayName', current.displayName) || app.slug} color={field('color', current.color ?? null)}
          onChange={(icon) => set({ icon })} onColorChange={(color) => set({ color })} />
        <input className="qv-apps-field" aria-label="Display name" placeholder={app.slug} value={field('displayName', current.displayName) ?? ''} onChange={(e) => set({ displayName: e.target.value })} />
        <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
          <input className="qv-apps-field" aria-label="Version" value={typedVersion ?? version} onChange={(e) => setTypedVersion(e.target.value)} />
          <button type="button" className="qv-apps-link" onClick={() => setTypedVersion(bumpPatch(typedVersion ?? current.currentVersion ?? '1.0.0'))}>bump patch</button>
        </div>
        <TagField tags={field('tags', current.tags ?? []) ?? []} onChange={(tags) => set({ tags })} />
        <input className="qv-apps-field" aria-label="Blurb" placeholder="One line, shown under the name in the gallery" value={field('blurb', current.blurb ?? '') ?? ''} onChange={(e) => set({ blurb: e.target.value })} />
        {detail?.readme && <MarkdownContent text={detail.readme} />}
      </div>
      {error && <p className="qv-apps-error" role="alert">{error}</p>}
      {message && <p role="status">{message}</p>}
      <button type="button" className="qv-apps-button primary" disabled={!changed || busy} onClick={() => void publish()}>
        {busy ? 'Publishing…' : changed ? `Publish v${version}` : 'No changes yet'}
      </button>
    </div>
  );
}
