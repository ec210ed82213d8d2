// What an app's route shows while the version it opens holds no files: an
// app made from the command line or by an agent that has not written anything
// yet. It is a real app with a folder, so the way on is Build or an agent.
import { Link } from 'react-router';
import { isEmptyVersion, type InstalledApp } from '../../shared/apps/app-record.ts';
import type { RecordHub } from '../../shared/apps/installed-apps.ts';
import { buildRoute } from './appRoutes.ts';
import { CopyButton } from './appsUi.tsx';
import { AppTile } from './icons/AppTile.tsx';
import { agentPrompt } from './newAppTexts.ts';
import { useAppRecord } from './useAppRecord.ts';

/** Whether the version a route asks for (else the one the record opens) is there and lists no files. */
export function useEmptyAppVersion(hub: RecordHub | null, appName: string, version: string | null): boolean {
  const { record } = useAppRecord(hub, appName);
  return !!record && isEmptyVersion(record, version ?? record.version);
}

export interface EmptyAppPageProps {
  workspaceId: string;
  workspaceName: string;
  appName: string;
  /** The installed app, for its tile and display name. */
  entry: InstalledApp | null;
}

export function EmptyAppPage({ workspaceId, workspaceName, appName, entry }: EmptyAppPageProps) {
  const label = entry?.displayName || appName;
  return (
    <div className="qv-apps-page qv-empty-app" data-screen="EmptyAppPage">
      <AppTile icon={entry?.icon} name={label} seed={entry?.galleryId || appName} color={entry?.color} size={76} radius={18} />
      <h1>{label}</h1>
      <p className="qv-apps-muted">
        Nothing has been written into {label} yet, so there is nothing to run. It is a real app with a real folder that just needs its first version.
      </p>
      <div className="qv-empty-app-actions">
        <Link className="qv-apps-button primary" to={buildRoute(workspaceId, appName)}>Open Build</Link>
        <CopyButton label="Copy a prompt for an agent" text={() => agentPrompt({ workspaceName, appName: label })} />
      </div>
    </div>
  );
}
