// You, as a person: name and picture, shown across every workspace.
import { useEffect, useRef, useState } from 'react';
import { X } from 'lucide-react';
import { apiErrorMessage } from '../../shared/api/request.ts';
import { serviceApi } from '../../shared/api/serviceApi.ts';
import { Button } from '../shell/Button.tsx';
import { desktopAuthStatus } from '../shell/desktopSession.ts';
import { usePlatform } from '../shell/PlatformContext.tsx';
import { writeSetting } from '../shell/settings.ts';
import { useAuth } from '../signin/AuthProvider.tsx';
import { signOutAndReload } from '../signin/signOut.ts';
import { PICTURE_TYPES } from './pictureShrink.ts';
import { usePictureUrl } from './remoteImage.tsx';
import { avatarColor } from '../surface/Avatar.tsx';
import { ErrorLine, Section, SettingsPageFrame } from './ui.tsx';

export interface ProfileApi {
  uploadAvatar(file: Blob): Promise<unknown>;
  removeAvatar(): Promise<Response>;
  updateProfile(name: string): Promise<Response>;
}

const DISPLAY_NAME_KEY = 'qv-display-name';

async function expectOk(res: Response): Promise<void> {
  if (!res.ok) throw new Error(`${res.status}: ${await res.text().catch(() => '')}`);
}

function AvatarCircle({ name, url, onClick }: { name: string; url: string | null; onClick: () => void }) {
  const shown = usePictureUrl(url);
  return (
    <button type="button" onClick={onClick} title="Choose a picture" aria-label="Choose a picture"
      style={{ width: 64, height: 64, borderRadius: 32, border: 'none', padding: 0, overflow: 'hidden', cursor: 'pointer', background: avatarColor(name), color: '#fff', fontSize: 28, fontWeight: 600 }}>
      {shown ? <img src={shown} alt="" style={{ width: '100%', height: '100%', objectFit: 'cover' }} /> : (name.trim()[0] ?? '?').toUpperCase()}
    </button>
  );
}

export function ProfileTab({ api = serviceApi as unknown as ProfileApi }: { api?: ProfileApi }) {
  const platform = usePlatform();
  const { user, refresh } = useAuth();
  const [name, setName] = useState((user?.name as string) ?? '');
  const [picked, setPicked] = useState<File | null>(null);
  const [pickedUrl, setPickedUrl] = useState<string | null>(null);
  const [removed, setRemoved] = useState(false);
  const [state, setState] = useState<'idle' | 'saving' | 'saved'>('idle');
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => setName((user?.name as string) ?? ''), [user?.name]);
  useEffect(() => {
    if (state !== 'saved') return;
    const timer = setTimeout(() => setState('idle'), 2000);
    return () => clearTimeout(timer);
  }, [state]);
  useEffect(() => () => {
    if (pickedUrl) URL.revokeObjectURL(pickedUrl);
  }, [pickedUrl]);

  const sessionHeld = platform === 'desktop' ? desktopAuthStatus().signedIn : false;
  if (!user) {
    return (
      <SettingsPageFrame screen="Settings › Profile" title="Profile">
        {sessionHeld ? (
          <>
            <p className="qv-settings-intro">This device looks signed in, but the server couldn&apos;t verify the session. It may have expired or been revoked.</p>
            <div className="qv-settings-row">
              <Button variant="secondary" onClick={() => void refresh()}>Check again</Button>
              <Button variant="secondary" onClick={() => void signOutAndReload(platform)}>Sign out</Button>
            </div>
            <p className="qv-settings-note">Signing out only clears this device&apos;s session. Your files and workspaces stay put. Sign back in to reconnect.</p>
          </>
        ) : (
          <p className="qv-settings-intro">Sign in on the Account tab to edit your profile.</p>
        )}
      </SettingsPageFrame>
    );
  }

  const image = (user.image as string | null) ?? null;
  const shownImage = pickedUrl ?? (removed ? null : image);
  const changed = name.trim() !== ((user.name as string) ?? '') || picked !== null || (removed && !!image);
  const pick = (file: File | undefined) => {
    if (input.current) input.current.value = '';
    if (!file) return;
    setPicked(file);
    setPickedUrl(URL.createObjectURL(file));
    setRemoved(false);
  };
  const save = async () => {
    setState('saving');
    setError(null);
    try {
      if (picked) await api.uploadAvatar(picked);
      else if (removed && image) await expectOk(await api.removeAvatar());
      const trimmed = name.trim();
      if (trimmed !== '' && trimmed !== user.name) {
        await expectOk(await api.updateProfile(trimmed));
        if (platform === 'desktop') writeSetting(DISPLAY_NAME_KEY, trimmed);
      }
      setPicked(null);
      setPickedUrl(null);
      setRemoved(false);
      await refresh();
      setState('saved');
    } catch (err) {
      console.error('Profile save failed:', err);
      setError(apiErrorMessage(err, 'Could not save your profile.'));
      setState('idle');
    }
  };

  return (
    <SettingsPageFrame
      screen="Settings › Profile"
      title="Profile"
      actions={<Button disabled={!changed || state === 'saving'} onClick={() => void save()}>{state === 'saving' ? 'Saving...' : state === 'saved' ? 'Saved!' : 'Save'}</Button>}
    >
      <p className="qv-settings-intro">
        You, as a person: your name and picture, shown across every account you belong to. An account&apos;s own name and <span className="qv-settings-mono">@handle</span> live in that account&apos;s Identity.
      </p>
      <Section label="Name">
        <input className="qv-settings-input" aria-label="Your name" placeholder="Your name" value={name} style={{ width: 320 }} onChange={(e) => setName(e.target.value)} />
      </Section>
      <Section label="Avatar">
        <div className="qv-settings-row">
          <AvatarCircle name={name || (user.email as string) || '?'} url={shownImage} onClick={() => input.current?.click()} />
          <Button variant="secondary" size="sm" onClick={() => input.current?.click()}>{shownImage ? 'Change' : 'Upload'}</Button>
          {shownImage && (
            <button type="button" className="qv-settings-icon-button" title="Remove picture" aria-label="Remove picture"
              onClick={() => { setPicked(null); setPickedUrl(null); setRemoved(true); }}>
              <X size={15} />
            </button>
          )}
          <input ref={input} type="file" hidden accept={PICTURE_TYPES} aria-label="Avatar" onChange={(e) => pick(e.target.files?.[0])} />
        </div>
        {picked && <p className="qv-settings-note">New avatar selected. Click Save to apply.</p>}
      </Section>
      <ErrorLine text={error} />
    </SettingsPageFrame>
  );
}
