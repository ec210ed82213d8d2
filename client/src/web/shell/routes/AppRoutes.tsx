// The route table of the desktop build and what runs beside it for the
// whole life of the page.
import { Route, Routes, useLocation, useNavigationType } from 'react-router';
import type { ReactNode } from 'react';
import { useAgentBridge } from '../../agents/agentBridge.ts';
import { useAuth } from '../../signin/AuthProvider.tsx';
import { useWarmWorkspaceKeys } from '../../sync/warmWorkspaceKeys.ts';
import { useDeepLinks } from '../deepLinks.ts';
import { DownloadNotice } from '../DownloadNotice.tsx';
import { usePlatform } from '../PlatformContext.tsx';
import { desktopAuthStatus } from '../desktopSession.ts';
import { useTheme } from '../themes/useTheme.ts';
import '../themes/themes.css';
import { DesktopHome } from './DesktopHome.tsx';
import { HelpDocs } from '../../home/DocsViewer.tsx';
import { NewWorkspacePage } from '../../home/NewWorkspacePage.tsx';
import { matchableLocation, RealLocation } from './lineBreaks.tsx';
import { NotFound } from './NotFound.tsx';
import { AppsRedirect, WorkspaceRoute, WorkspaceSettingsRedirect } from './redirects.tsx';
import { RequireAuth } from './RequireAuth.tsx';
import { SettingsRoutes } from './SettingsRoutes.tsx';
import { SignedInHosts } from '../../workspace/SignedInHosts.tsx';
import { usePreventFileNavigation } from '../../surface/preventFileDrops.ts';
import { WorkspaceSurface } from '../../surface/WorkspaceSurface.tsx';
import { WorkspaceContentGate } from '../../workspace/WorkspaceContentGate.tsx';

const WORKSPACE_CHILDREN = [
  'f/*', 'app/:name', 'diagnostics', 'usage', 'e2ee-test', 'e2ee-verify', 'docs', 'apps', 'apps/browse', 'apps/studio',
  'apps/:appName', 'apps/:appName/build', 'people', 'shared',
];

const workspaceRoute = (
  <WorkspaceContentGate>
    <WorkspaceRoute />
  </WorkspaceContentGate>
);

function BesideRoutes() {
  const platform = usePlatform();
  const { user } = useAuth();
  useDeepLinks();
  useAgentBridge();
  usePreventFileNavigation();
  const signedIn = platform === 'desktop' ? desktopAuthStatus().signedIn : true;
  useWarmWorkspaceKeys(signedIn && typeof user?.id === 'string' ? user.id : null);
  return null;
}

export function AppRoutes() {
  const { user } = useAuth();
  const platform = usePlatform();
  // The root seeds the theme with the account's preferences (the device's own win).
  useTheme(user?.preferences);
  const location = useLocation();
  const navigationType = useNavigationType();
  const matchable = matchableLocation(location);
  const real = (element: ReactNode) => (matchable ? <RealLocation location={location} navigationType={navigationType}>{element}</RealLocation> : element);
  return (
    <>
      <BesideRoutes />
      {platform === 'desktop' && <DownloadNotice />}
      <Routes location={matchable}>
        <Route path="/" element={real(<DesktopHome />)} />
        <Route
          element={real(
            <RequireAuth>
              <WorkspaceSurface />
              <SignedInHosts />
            </RequireAuth>,
          )}
        >
          <Route path="/settings/*" element={<SettingsRoutes />} />
          <Route path="/builder" element={<AppsRedirect view="library" />} />
          <Route path="/help" element={<HelpDocs />} />
          <Route path="/library" element={<AppsRedirect view="gallery" />} />
          <Route path="/new/workspace" element={<NewWorkspacePage />} />
          <Route path="/w/:id">
            <Route index element={workspaceRoute} />
            {WORKSPACE_CHILDREN.map((path) => (
              <Route key={path} path={path} element={workspaceRoute} />
            ))}
            <Route path="settings" element={<WorkspaceSettingsRedirect />} />
            <Route path="settings/*" element={<WorkspaceSettingsRedirect />} />
          </Route>
        </Route>
        <Route path="*" element={real(<NotFound />)} />
      </Routes>
    </>
  );
}
