// The program's name, version, links and its update block.
import { useEffect } from 'react';
import { getApiBase } from '../../shared/api/request.ts';
import { openExternalUrl } from '../shell/platformServices.ts';
import { usePlatform } from '../shell/PlatformContext.tsx';
import { UpdateBlock } from '../shell/updater/UpdateBlock.tsx';
import { useUpdaterContext } from '../shell/updater/UpdaterProvider.tsx';
import { Section, SettingsPageFrame } from './ui.tsx';

export const PROGRAM_VERSION = '1.1.7';
const LINKS: [string, string][] = [['Website', '/'], ['Terms', '/terms'], ['Privacy', '/privacy']];

export function AboutTab() {
  const platform = usePlatform();
  const updater = useUpdaterContext();
  const check = updater?.checkForUpdate;
  // Every visit asks again: the page is where people come to look.
  useEffect(() => {
    if (platform === 'desktop' && check) void check();
  }, [platform, check]);
  const site = getApiBase() || location.origin;
  return (
    <SettingsPageFrame screen="About" title="About">
      <Section label="Application">
        <p style={{ margin: '0 0 6px', fontWeight: 600, fontSize: 16 }}>Quorvane</p>
        <p className="qv-settings-intro" style={{ margin: 0 }}>
          Workspaces of plaintext files, synced and alive, with apps that run directly on your own files. Local-first and end-to-end encrypted. Your files stay yours.
        </p>
      </Section>
      <Section label="Version">
        <span className="qv-settings-mono" data-version>{PROGRAM_VERSION}</span>
      </Section>
      <Section label="Links">
        <div className="qv-settings-row" style={{ gap: 18 }}>
          {LINKS.map(([label, path]) => (
            <button key={label} type="button" className="qv-settings-link" onClick={() => void openExternalUrl(`${site}${path}`, platform).catch(() => {})}>
              {label} ↗
            </button>
          ))}
        </div>
      </Section>
      {platform === 'desktop' && updater && (
        <Section>
          <UpdateBlock updater={updater} />
        </Section>
      )}
    </SettingsPageFrame>
  );
}
