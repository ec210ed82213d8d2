// /settings/*: the pages built so far (Appearance, the update block of About);
// the other tabs name themselves until their issue lands.
import { useEffect } from 'react';
import { Route, Routes, useParams } from 'react-router';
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

function OtherTab() {
  const params = useParams();
  return <SettingsTab tab={params['*'] || 'General'} />;
}

export function SettingsRoutes() {
  return (
    <Routes>
      <Route path="appearance" element={<AppearancePage />} />
      <Route path="about" element={<AboutPage />} />
      <Route path="*" element={<OtherTab />} />
    </Routes>
  );
}
