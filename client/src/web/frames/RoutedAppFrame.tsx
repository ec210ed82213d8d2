// The app of the workspace route: the version comes from the route's "v"
// query (none means the version the install record names), and the frame
// fills the content pane below the banners.
import { useLocation } from 'react-router';
import { WorkspaceAppFrame } from './WorkspaceAppFrame.tsx';

/** The version a route asks for: its "v" query, or null for the record's own. */
export function requestedVersion(search: string): string | null {
  const v = new URLSearchParams(search).get('v');
  return v ? v : null;
}

export function RoutedAppFrame({ wsId, appName }: { wsId: string; appName: string }) {
  const { search } = useLocation();
  return (
    <div data-screen="AppView" style={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <WorkspaceAppFrame key={`${wsId}/${appName}`} wsId={wsId} appName={appName} version={requestedVersion(search)} />
    </div>
  );
}
