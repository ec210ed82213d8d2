// /settings/*: the pages built so far (Appearance, the update block of About);
// the other tabs name themselves until their issue lands.
import { useEffect } from 'react';
import { Route, Routes, useParams } from 'react-router';
import { signOutAndReload } from '../../signin/signOut.ts';
import { Button } from '../Button.tsx';
import { usePlatform } from '../PlatformContext.tsx';
import { AppearancePage } from '../themes/AppearancePage.tsx';
import { UpdateBlock } from '../updater/UpdateBlock.tsx';
import { useUpdaterContext } from '../updater/UpdaterProvider.tsx';
import { SettingsTab } from './laterScreens.tsx';

export function AboutPage() {
  const platform = usePlatform();
  const updater = useUpdaterContext();
  const check = updater?.checkForUpdate;
  // Every visit asks again: the page is where people come to look.
  useEffect(() => {
    if (platform === 'desktop' && check) void check();
  }, [platform, check]);
  return (
    <div data-screen="About" style={{ padding: 24, maxWidth: 640, color: 'var(--qv-fg)' }}>
      <h1 style={{ fontSize: 18, marginTop: 0 }}>About</h1>
      {platform === 'desktop' && updater && <UpdateBlock updater={updater} />}
    </div>
  );
}

/** Until the Security tab lands, its last row: signing out. */
export function SecurityPage({ reload }: { reload?: () => void }) {
  const platform = usePlatform();
  return (
    <SettingsTab tab="security">
      <Button variant="secondary" onClick={() => void signOutAndReload(platform, reload)}>
        Sign out
      </Button>
    </SettingsTab>
  );
}

function OtherTab() {
  const params = useParams();
  return <SettingsTab tab={params['*'] || 'General'} />;
}

export function SettingsRoutes() {
  return (
    <Routes>
      <Route path="appearance" element={<AppearancePage />} />
      <Route path="about" element={<AboutPage />} />
      <Route path="security" element={<SecurityPage />} />
      <Route path="*" element={<OtherTab />} />
    </Routes>
  );
}
