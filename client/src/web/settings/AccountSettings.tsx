// The person's own tabs.
import type { ReactNode } from 'react';
import { PublishedAppsSettings } from '../apps/gallery/PublishedAppsSettings.tsx';
import { serviceGalleryScreensApi } from '../apps/gallery/galleryTexts.ts';
import type { WorkspaceListItem } from '../shell/order/useWorkspaceList.ts';
import { usePlatform } from '../shell/PlatformContext.tsx';
import { AppearancePage } from '../shell/themes/AppearancePage.tsx';
import { AboutTab } from './AboutTab.tsx';
import type { FolderDialog } from './FolderPicker.tsx';
import { ProfileTab } from './ProfileTab.tsx';
import { SecurityTab } from './SecurityTab.tsx';
import type { AccountTab } from './settingsPaths.ts';
import { StorageTab } from './StorageTab.tsx';
import { SettingsPageFrame } from './ui.tsx';
import { WorkspacesTab } from './WorkspacesTab.tsx';
import './settings.css';

export interface AccountSettingsProps {
  tab: AccountTab;
  workspaceItems: WorkspaceListItem[];
  folderDialog?: FolderDialog;
  /** The app launchers' section of Storage, once the launchers have their own settings. */
  launchers?: ReactNode;
}

export function AccountSettings({ tab, workspaceItems, folderDialog, launchers }: AccountSettingsProps) {
  const platform = usePlatform();
  switch (tab) {
    case 'profile':
      return <ProfileTab />;
    case 'security':
      return <SecurityTab />;
    case 'workspaces':
      return <WorkspacesTab items={workspaceItems} />;
    case 'published':
      return (
        <SettingsPageFrame screen="Settings › Published apps" title="Published apps">
          <PublishedAppsSettings api={serviceGalleryScreensApi} workspaces={workspaceItems} />
        </SettingsPageFrame>
      );
    case 'appearance':
      return <div className="qv-settings-embedded"><AppearancePage /></div>;
    case 'storage':
      return platform === 'desktop' ? <StorageTab items={workspaceItems} folderDialog={folderDialog} launchers={launchers} /> : null;
    case 'about':
      return platform === 'desktop' ? <AboutTab /> : null;
  }
}
