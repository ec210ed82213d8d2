// Where a workspace route points: the file, the app or the page of its rest.
import { decodePath, decodeSegment } from '../files/fileRoute.ts';

export interface WorkspacePlace {
  wsId: string;
  selectedPath: string | null;
  appName: string | null;
  isUsage: boolean;
  isDocs: boolean;
  isPeople: boolean;
  isShared: boolean;
  isSettings: boolean;
  isDiagnostics: boolean;
  isE2eeTest: boolean;
  isE2eeVerify: boolean;
  appsView: { view: 'library' | 'gallery' | 'app' | 'build'; name?: string } | null;
}

const PAGES: Record<string, keyof WorkspacePlace> = {
  '/usage': 'isUsage', '/docs': 'isDocs', '/people': 'isPeople', '/shared': 'isShared', '/settings': 'isSettings',
  '/diagnostics': 'isDiagnostics', '/e2ee-test': 'isE2eeTest', '/e2ee-verify': 'isE2eeVerify',
};

export function parseWorkspacePath(pathname: string): WorkspacePlace | null {
  // A path may hold line breaks: nothing here stops at one.
  const match = /^\/w\/([^/]+)(\/[\s\S]*)?$/.exec(pathname);
  if (!match) return null;
  const rest = match[2] ?? '';
  const place: WorkspacePlace = {
    wsId: decodeSegment(match[1]), selectedPath: null, appName: null, isUsage: false, isDocs: false, isPeople: false, isShared: false,
    isSettings: false, isDiagnostics: false, isE2eeTest: false, isE2eeVerify: false, appsView: null,
  };
  const file = /^\/f\/([\s\S]+)$/.exec(rest);
  if (file) place.selectedPath = decodePath(file[1]);
  const app = /^\/app\/([^/]+)/.exec(rest);
  if (app) place.appName = decodeSegment(app[1]);
  const flag = PAGES[rest];
  if (flag) (place as unknown as Record<string, boolean>)[flag] = true;
  if (rest === '/apps' || rest === '/apps/studio') place.appsView = { view: 'library' };
  else if (rest === '/apps/browse') place.appsView = { view: 'gallery' };
  else {
    const build = /^\/apps\/([^/]+)\/build$/.exec(rest);
    const view = /^\/apps\/([^/]+)$/.exec(rest);
    if (build) place.appsView = { view: 'build', name: decodeSegment(build[1]) };
    else if (view) place.appsView = { view: 'app', name: decodeSegment(view[1]) };
  }
  return place;
}
