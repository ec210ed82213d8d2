// The desktop boot, in order: nothing may render before the service fetch,
// the API base and the bearer are in place.
import { StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { BrowserRouter } from 'react-router';
import { setServiceFetch } from '../../shared/api/request.ts';
import { serviceApi } from '../../shared/api/serviceApi.ts';
import { setKeyServiceApi } from '../../shared/crypto/service.ts';
import { restoreDesktopSession } from './desktopSession.ts';
import { ErrorBoundary } from './ErrorBoundary.tsx';
import { ensureSyncFolder } from './folders.ts';
import { qvFs } from './fsCommands.ts';
import { nativeFetch } from './nativeBridge.ts';
import { PlatformContext } from './PlatformContext.tsx';
import { AppRoutes } from './routes/AppRoutes.tsx';
import { UpdaterProvider } from './updater/UpdaterProvider.tsx';
import { AuthProvider } from '../signin/AuthProvider.tsx';

declare global {
  interface Window {
    qvFs?: typeof qvFs;
  }
}

export interface BootOptions {
  /** Starts loading the cryptography library; its outcome is not awaited. */
  loadCrypto?: () => Promise<unknown>;
}

const loadSodium = () => import('libsodium-wrappers-sumo').then((m) => m.default.ready);

export function bootDesktop(container: HTMLElement, options: BootOptions = {}): Root {
  document.documentElement.classList.add('qv-desktop');
  setServiceFetch(nativeFetch);
  restoreDesktopSession();
  // The key layer reaches the service through the same REST client and bearer.
  setKeyServiceApi(serviceApi);
  void Promise.resolve()
    .then(options.loadCrypto ?? loadSodium)
    .catch(() => {});
  void ensureSyncFolder().catch(() => {});
  window.qvFs = qvFs;

  const root = createRoot(container);
  root.render(
    <StrictMode>
      <BrowserRouter>
        <ErrorBoundary>
          <PlatformContext.Provider value="desktop">
            <AuthProvider>
              <UpdaterProvider>
                <AppRoutes />
              </UpdaterProvider>
            </AuthProvider>
          </PlatformContext.Provider>
        </ErrorBoundary>
      </BrowserRouter>
    </StrictMode>,
  );
  return root;
}
