// /settings/*: the pages built so far (Appearance, the update block of About,
// the encryption parts of Security and a workspace's Encryption access); the
// other tabs name themselves until their issue lands.
import { useEffect } from 'react';
import { Route, Routes, useParams } from 'react-router';
import { serviceApi } from '../../../shared/api/serviceApi.ts';
import { AgentAccessSection } from '../../agents/AgentAccessSection.tsx';
import { EncryptionSettings } from '../../encryption/EncryptionSettings.tsx';
import { KeyAdministrationPage } from '../../encryption/KeyAdministrationPage.tsx';
import { useAuth } from '../../signin/AuthProvider.tsx';
import { signOutAndReload } from '../../signin/signOut.ts';
import { Button } from '../Button.tsx';
import { usePlatform } from '../PlatformContext.tsx';
import { AppearancePage } from '../themes/AppearancePage.tsx';
import { UpdateBlock } from '../updater/UpdateBlock.tsx';
import { useUpdaterContext } from '../updater/UpdaterProvider.tsx';
import { SettingsTab } from './laterScreens.tsx';
import { relockMinutes } from './RequireAuth.tsx';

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

/** Until the rest of the Security tab lands: the encryption section and signing out. */
export function SecurityPage({ reload }: { reload?: () => void }) {
  const platform = usePlatform();
  const { user, refresh } = useAuth();
  const changeRelock = async (minutes: number) => {
    await serviceApi.updatePreferences({ e2eeRelockMinutes: minutes }).catch(() => {});
    await refresh();
  };
  return (
    <SettingsTab tab="security">
      {user?.id && <EncryptionSettings userId={user.id} relockMinutes={relockMinutes(user.preferences)} onChangeRelock={changeRelock} />}
      <Button style={{ marginTop: 24 }} variant="secondary" onClick={() => void signOutAndReload(platform, reload)}>
        Sign out
      </Button>
    </SettingsTab>
  );
}

function WorkspaceEncryptionPage() {
  const { id } = useParams();
  const { user } = useAuth();
  if (!id || !user?.id) return <SettingsTab tab="Encryption access" />;
  return <KeyAdministrationPage workspaceId={id} selfUserId={user.id} />;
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
      <Route path="storage" element={<SettingsTab tab="storage"><AgentAccessSection /></SettingsTab>} />
      <Route path="ws/:id/encryption" element={<WorkspaceEncryptionPage />} />
      <Route path="*" element={<OtherTab />} />
    </Routes>
  );
}
