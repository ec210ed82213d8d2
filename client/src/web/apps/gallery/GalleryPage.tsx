// The gallery inside a workspace: browse, open, fork.
import { useEffect, useMemo, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { AppsHeader } from '../AppsHeader.tsx';
import { appPageRoute, appsRoute, galleryPagePath, galleryRoute } from '../appRoutes.ts';
import { isWorkspaceAdmin, type AppsScreenProps } from '../appsEnv.ts';
import { useInstalledApps } from '../useInstalledApps.ts';
import { GalleryDetailDialog } from './GalleryDetail.tsx';
import { GalleryGrid } from './GalleryGrid.tsx';
import { useForkFlow } from './useForkFlow.tsx';

export function GalleryPage(props: AppsScreenProps) {
  const { workspace, hub, files, api, desktop, openExternal, serviceUrl } = props;
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const { records } = useInstalledApps(hub);
  const installedIds = useMemo(() => new Set([...records.values()].map((r) => r.galleryId).filter((id): id is string => !!id)), [records]);
  const [open, setOpen] = useState<string | null>(null);
  const tag = params.get('tag');
  // A tag followed from a detail shows the gallery filtered by it.
  useEffect(() => setOpen(null), [tag]);
  const [search, setSearch] = useState(params.get('q') ?? '');
  const admin = isWorkspaceAdmin(workspace);
  const fork = useForkFlow({ workspaceId: workspace.id, hub, files, api, onForked: (name) => navigate(appPageRoute(workspace.id, name)) });

  return (
    <div className="qv-apps-page" data-screen="Gallery">
      <AppsHeader wsId={workspace.id} search={search} onSearch={setSearch} onGallery={() => {}} newOpen={false}
        onToggleNew={() => navigate(appsRoute(workspace.id, { new: '1' }))} />
      <h1>Gallery</h1>
      <p className="qv-apps-muted">Apps people chose to make public, to fork. A fork is your own copy in {workspace.name}: it runs from here at the version you took, you can change it, and you’ll see when the original moves. Every app says what it talks to before it lands.</p>
      {fork.error && <p className="qv-apps-error" role="alert">{fork.error}</p>}
      <GalleryGrid key={tag ?? ''} api={api} installedIds={installedIds} search={search} onSearch={setSearch} initialTag={tag} includeMine installedFirst showStateFilter
        onOpen={(app) => setOpen(app.id)} onInstall={admin ? (app) => fork.start(app.id) : undefined} />
      {open && (
        <GalleryDetailDialog id={open} api={api} forked={installedIds.has(open)} desktop={desktop} onClose={() => setOpen(null)}
          onFork={admin ? (id) => {
            setOpen(null);
            void fork.start(id);
          } : undefined}
          openListingOutside={(d) => openExternal(`${serviceUrl}${galleryPagePath(d.handle, d.slug)}`)}
          openExternal={openExternal}
          tagHref={(tag) => galleryRoute(workspace.id, { tag })} />
      )}
      {fork.dialog}
    </div>
  );
}
