// What a /settings route selects, the route of a selection, and the
// navigation items shown beside it. Old names still open the right page.
import type { Platform } from '../shell/platformServices.ts';

export const ACCOUNT_TABS = ['profile', 'security', 'workspaces', 'published', 'appearance', 'storage', 'about'] as const;
export const WORKSPACE_PAGES = ['details', 'people', 'encryption', 'folder'] as const;

export type AccountTab = (typeof ACCOUNT_TABS)[number];
export type WorkspacePage = (typeof WORKSPACE_PAGES)[number];

export type SettingsSelection =
  | { kind: 'list' }
  | { kind: 'account'; tab: AccountTab }
  | { kind: 'workspace'; workspaceId: string | null; page: WorkspacePage };

const OLD_PAGE_NAMES: Record<string, WorkspacePage> = { details: 'details', members: 'people', encryption: 'encryption', folder: 'folder' };

const isTab = (value: string): value is AccountTab => (ACCOUNT_TABS as readonly string[]).includes(value);
const isPage = (value: string | undefined): value is WorkspacePage => value !== undefined && (WORKSPACE_PAGES as readonly string[]).includes(value);
const own = (table: Record<string, WorkspacePage>, key: string | undefined) =>
  key !== undefined && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

// A segment with a broken escape is kept as typed rather than failing the page.
function decodeSegment(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

const workspace = (workspaceId: string | null, page: WorkspacePage): SettingsSelection => ({ kind: 'workspace', workspaceId, page });

export function parseSettingsPath(path: string): SettingsSelection {
  const [a, b, c] = path.split('/').filter((s) => s !== '').map(decodeSegment);
  if (!a) return { kind: 'list' };
  if (a === 'ws' && b) return workspace(b, isPage(c) ? c : 'details');
  if (a.startsWith('ws-') && isPage(a.slice(3))) return workspace(null, a.slice(3) as WorkspacePage);
  if (a === 'org' && b) return workspace(null, own(OLD_PAGE_NAMES, c) ?? 'details');
  if (a === 'organizations') return workspace(null, 'details');
  const oldPage = a.startsWith('org-') ? own(OLD_PAGE_NAMES, a.slice(4)) : undefined;
  if (oldPage) return workspace(null, oldPage);
  if (a === 'workspace' && b) return workspace(b, 'details');
  if (isTab(a)) return { kind: 'account', tab: a };
  return { kind: 'list' };
}

export function settingsPath(selection: SettingsSelection): string {
  if (selection.kind === 'list') return '/settings';
  if (selection.kind === 'account') return `/settings/${selection.tab}`;
  if (selection.workspaceId) return `/settings/ws/${encodeURIComponent(selection.workspaceId)}/${selection.page}`;
  return `/settings/ws-${selection.page}`;
}

export interface SettingsItem {
  key: string;
  label: string;
  selection: SettingsSelection;
}

export interface SettingsSection {
  title: 'Workspace' | 'You';
  items: SettingsItem[];
}

export function settingsSections({ platform, signedIn, contextWsId }: { platform: Platform; signedIn: boolean; contextWsId: string | null }): SettingsSection[] {
  const desktop = platform === 'desktop';
  const ws = (page: WorkspacePage, label: string): SettingsItem => ({ key: `ws-${page}`, label, selection: workspace(contextWsId, page) });
  const you = (tab: AccountTab, label: string): SettingsItem => ({ key: tab, label, selection: { kind: 'account', tab } });
  const workspaceItems = [ws('details', 'Workspace'), ws('people', 'People')];
  if (signedIn) workspaceItems.push(ws('encryption', 'Encryption access'));
  if (desktop) workspaceItems.push(ws('folder', 'Folder'));
  const youItems = [you('profile', 'Profile'), you('security', 'Security'), you('workspaces', 'Workspaces'), you('published', 'Published apps'), you('appearance', 'Appearance')];
  if (desktop) youItems.push(you('storage', 'Storage'), you('about', 'About'));
  return [{ title: 'Workspace', items: workspaceItems }, { title: 'You', items: youItems }];
}

/** The selection actually shown: the list becomes Profile on a wide window; a page not offered falls back. */
export function shownSelection(selection: SettingsSelection, sections: SettingsSection[], wide: boolean): SettingsSelection {
  if (selection.kind === 'list') return wide ? { kind: 'account', tab: 'profile' } : selection;
  const offered = sections.flatMap((s) => s.items).some((item) =>
    item.selection.kind === selection.kind
    && (selection.kind === 'account' ? (item.selection as { tab: string }).tab === selection.tab : (item.selection as { page: string }).page === selection.page));
  if (offered) return selection;
  if (selection.kind === 'workspace') {
    const first = sections.find((s) => s.title === 'Workspace')?.items[0];
    if (first && first.selection.kind === 'workspace') return workspace(selection.workspaceId, first.selection.page);
  }
  return { kind: 'account', tab: 'profile' };
}

export const PAGE_TITLES: Record<WorkspacePage, string> = { details: 'Workspace', people: 'People', encryption: 'Encryption access', folder: 'Folder' };
