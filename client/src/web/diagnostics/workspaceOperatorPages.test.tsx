// @vitest-environment happy-dom
// The operator pages as the workspace route mounts them: the refusal for
// everyone but an operator (with none of the page started), the page for an
// operator, the toolbar icons, and a diagnostics subscription that outlives
// the live entry being republished.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import * as Y from 'yjs';
import { fileMetaMap } from '../../shared/files/workspace-meta.ts';
import { publishLiveWorkspace, resetLiveWorkspaces, type LiveWorkspace } from '../workspace/liveWorkspaces.ts';
import { NOT_AVAILABLE } from './operatorAccess.tsx';
import { OperatorHeaderIcons } from './OperatorHeaderIcons.tsx';
import { WorkspaceEncryptionTestPage, WorkspaceSyncDiagnosticsPage, WorkspaceVerificationPage } from './WorkspaceOperatorPages.tsx';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

const auth = vi.hoisted(() => ({ user: null as Record<string, unknown> | null }));
vi.mock('../signin/AuthProvider.tsx', () => ({
  useAuth: () => ({ user: auth.user, emailVerified: true, loading: false, refresh: async () => {} }),
}));

afterEach(() => {
  cleanup();
  resetLiveWorkspaces();
  auth.user = null;
});

const WS = 'ws-ops';
const OPERATOR = { id: 'u-op', name: 'Olga Operator', superAdmin: true };

/** A mounted workspace over one meta document with a text file; records the hub calls. */
function publishWorkspace(doc = new Y.Doc(), calls: string[] = []): { doc: Y.Doc; calls: string[]; republish: () => void } {
  fileMetaMap(doc).set('notes/today.md', { fileId: 'f-1' });
  const texts = new Map<string, Y.Doc>();
  const textOf = (path: string) => {
    if (!texts.has(path)) texts.set(path, new Y.Doc());
    return texts.get(path)!.getText('content');
  };
  const entry = (): LiveWorkspace => ({
    wsId: WS, workspace: { id: WS, name: 'Ops', localPath: null }, notFound: false, files: [], apps: [],
    sync: {
      connected: true, doc, awareness: { clientID: 7 }, peers: [],
      getFilePaths: () => [...fileMetaMap(doc).keys()],
      subscribeFile: (path: string) => {
        calls.push(`subscribe ${path}`);
        return textOf(path);
      },
      unsubscribeFile: (path: string) => calls.push(`unsubscribe ${path}`),
      getFileText: (path: string) => (texts.has(path) ? textOf(path) : undefined),
    },
    fileOps: null, encReady: true, encGate: { status: 'ready' }, encValue: null, desktopAuth: null, refreshWorkspace: () => {},
  });
  publishLiveWorkspace(entry());
  return { doc, calls, republish: () => act(() => publishLiveWorkspace(entry())) };
}

const PAGES = [
  { name: 'self-test', Page: WorkspaceVerificationPage, screen: 'E2eeVerification' },
  { name: 'harness', Page: WorkspaceEncryptionTestPage, screen: 'E2eeTest' },
  { name: 'diagnostics', Page: WorkspaceSyncDiagnosticsPage, screen: 'SyncDiagnostics' },
];

describe('who sees the operator pages', () => {
  const refused = [
    ['signed out', null],
    ['an ordinary member', { id: 'u-1', name: 'Ann' }],
    ['superAdmin false', { id: 'u-1', superAdmin: false }],
    ['superAdmin as text', { id: 'u-1', superAdmin: 'true' }],
  ] as const;
  for (const { name, Page, screen: page } of PAGES) {
    it.each(refused)(`the ${name} page refuses %s without starting`, (_, user) => {
      auth.user = user as Record<string, unknown> | null;
      const { calls } = publishWorkspace();
      const { container } = render(<MemoryRouter><Page wsId={WS} /></MemoryRouter>);
      expect(screen.getByText(NOT_AVAILABLE)).toBeTruthy();
      expect(container.querySelector(`[data-screen="${page}"]`)).toBeNull();
      expect(calls).toEqual([]);
    });

    it(`the ${name} page shows for an operator`, () => {
      auth.user = OPERATOR;
      publishWorkspace();
      const { container } = render(<MemoryRouter><Page wsId={WS} /></MemoryRouter>);
      expect(container.querySelector(`[data-screen="${page}"]`)).not.toBeNull();
      expect(screen.queryByText(NOT_AVAILABLE)).toBeNull();
    });
  }

  it('shows the toolbar icons to an operator only, each linking to its page', () => {
    auth.user = { id: 'u-1' };
    const { container, rerender } = render(<MemoryRouter><OperatorHeaderIcons wsId={WS} /></MemoryRouter>);
    expect(container.querySelectorAll('a')).toHaveLength(0);
    auth.user = OPERATOR;
    rerender(<MemoryRouter><OperatorHeaderIcons wsId={WS} /></MemoryRouter>);
    expect([...container.querySelectorAll('a')].map((a) => [a.getAttribute('title'), a.getAttribute('href')])).toEqual([
      ['E2EE verification', `/w/${WS}/e2ee-verify`],
      ['E2EE test', `/w/${WS}/e2ee-test`],
      ['Sync diagnostics', `/w/${WS}/diagnostics`],
    ]);
    rerender(<MemoryRouter><OperatorHeaderIcons wsId={null} /></MemoryRouter>);
    expect(container.querySelectorAll('a')).toHaveLength(0);
  });
});

describe('the diagnostics page on a live workspace', () => {
  it('keeps its subscription while the live entry is republished, and drops it when it goes', () => {
    auth.user = OPERATOR;
    const { calls, republish } = publishWorkspace();
    const { unmount } = render(<MemoryRouter><WorkspaceSyncDiagnosticsPage wsId={WS} /></MemoryRouter>);
    fireEvent.click(screen.getByText('Subscribe'));
    expect(calls).toEqual(['subscribe notes/today.md']);
    expect(screen.getByText('subscribed: notes/today.md')).toBeTruthy();
    republish();
    republish();
    expect(calls).toEqual(['subscribe notes/today.md']);
    expect(screen.getByText('subscribed: notes/today.md')).toBeTruthy();
    unmount();
    expect(calls).toEqual(['subscribe notes/today.md', 'unsubscribe notes/today.md']);
  });

  it('heads its log with the number of lines', () => {
    auth.user = OPERATOR;
    publishWorkspace();
    render(<MemoryRouter><WorkspaceSyncDiagnosticsPage wsId={WS} /></MemoryRouter>);
    expect(screen.getByRole('heading', { name: 'Log (0)' })).toBeTruthy();
    expect(screen.getByText('Run a test or click an action to see logs here.')).toBeTruthy();
    fireEvent.click(screen.getByText('Hub snapshot'));
    expect(screen.getByRole('heading', { name: 'Log (3)' })).toBeTruthy();
  });
});

describe('the self-test page', () => {
  it('heads its results with their number, and says how to start while there are none', () => {
    auth.user = OPERATOR;
    publishWorkspace();
    render(<MemoryRouter><WorkspaceVerificationPage wsId={WS} /></MemoryRouter>);
    expect(screen.getByRole('heading', { name: 'Results (0)' })).toBeTruthy();
    expect(screen.getByText('Click “Run all” to verify the E2EE fixes end-to-end.')).toBeTruthy();
  });
});
