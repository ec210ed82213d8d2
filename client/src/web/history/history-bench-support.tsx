// For the History benchmark in the real window: the History view of one file,
// mounted over whatever the page shows, against the service, without the
// workspace's sync running beside it (a new device catching up a long
// history is the sync's cost, not History's).
import { createRoot, type Root } from 'react-dom/client';
import { setApiBase, setApiToken, setServiceFetch } from '../../shared/api/request.ts';
import { nativeFetch } from '../shell/nativeBridge.ts';
import { fromBase64 } from '../../shared/crypto/primitives.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { FileHistoryView } from './FileHistoryView.tsx';

let root: Root | null = null;
let box: HTMLElement | null = null;

export async function showHistory(options: { base: string; token: string; workspaceId: string; fileId: string; key: string }): Promise<void> {
  await initCrypto();
  // As the program's boot does: service requests go through the native HTTP service.
  setServiceFetch(nativeFetch);
  setApiBase(options.base);
  setApiToken(options.token);
  hideHistory();
  box = document.createElement('div');
  box.style.cssText = 'position: fixed; inset: 0; z-index: 1000; background: var(--qv-bg, white)';
  document.body.appendChild(box);
  root = createRoot(box);
  const enc = { orgKey: fromBase64(options.key), fileId: () => options.fileId };
  root.render(<FileHistoryView workspaceId={options.workspaceId} path="history.md" enc={enc} onRestore={() => {}} />);
}

export function hideHistory(): void {
  root?.unmount();
  box?.remove();
  root = null;
  box = null;
}
