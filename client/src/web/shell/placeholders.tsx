// Stand-ins for the user context, the updater and the route table until
// their own modules land; each names the screen it stands for. The route
// stand-in also asks the service for its health, which shows at a glance
// whether requests get through the native HTTP service.
import { useEffect, useState, type ReactNode } from 'react';
import { useLocation } from 'react-router';
import { apiErrorMessage, getApiBase } from '../../shared/api/request.ts';
import { serviceApi } from '../../shared/api/serviceApi.ts';
import { ProductMark } from './ProductMark.tsx';

export function AuthProvider({ children }: { children?: ReactNode }) {
  return <div data-placeholder="AuthProvider">{children}</div>;
}

export function UpdaterProvider({ children }: { children?: ReactNode }) {
  return <div data-placeholder="UpdaterProvider">{children}</div>;
}

function useServiceHealth(): string {
  const [status, setStatus] = useState('checking…');
  useEffect(() => {
    let live = true;
    serviceApi.health().then(
      () => live && setStatus('reachable'),
      (err) => live && setStatus(`unreachable (${apiErrorMessage(err)})`),
    );
    return () => {
      live = false;
    };
  }, []);
  return status;
}

export function AppRoutes() {
  const location = useLocation();
  const health = useServiceHealth();
  return (
    <main className="qv-placeholder" data-placeholder="AppRoutes">
      <ProductMark size={40} label="Quorvane" />
      <h1>Quorvane</h1>
      <p>
        AppRoutes placeholder for <code>{location.pathname}</code>
      </p>
      <p data-testid="service-health">
        Service {getApiBase()}: {health}
      </p>
    </main>
  );
}
