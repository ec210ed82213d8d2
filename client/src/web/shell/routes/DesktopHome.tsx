// "/": straight into the first workspace of the user's order, or to the
// new-workspace page when there is none.
import { useContext, useEffect } from 'react';
import { UNSAFE_NavigationContext, useNavigate } from 'react-router';
import { serviceApi } from '../../../shared/api/serviceApi.ts';
import { useAuth } from '../../signin/AuthProvider.tsx';
import { DesktopSignIn } from '../../signin/DesktopSignIn.tsx';
import { desktopAuthStatus } from '../desktopSession.ts';
import { normalizeWorkspaceList, sessionRejected } from '../order/useWorkspaceList.ts';
import { orderById, workspaceOrderFrom } from '../order/workspaceOrder.ts';
import { EmptyPage } from './RequireAuth.tsx';

export function DesktopHome() {
  const { user, loading } = useAuth();
  const navigate = useNavigate();
  const { navigator } = useContext(UNSAFE_NavigationContext);
  const mayProceed = desktopAuthStatus().signedIn && (user !== null || loading);
  const preferences = user?.preferences;

  useEffect(() => {
    if (!mayProceed) return;
    let left = false;
    void (async () => {
      let list: unknown = [];
      try {
        list = await serviceApi.listWorkspaces();
      } catch (err) {
        // No redirect on what a rejected session could not see: the sign-in
        // screen takes its place here, and after the sign-in this effect asks again.
        if (sessionRejected(err)) return;
        list = [];
      }
      if (left || !stillAtHome(navigator)) return;
      const ordered = orderById(normalizeWorkspaceList(list), workspaceOrderFrom(preferences));
      navigate(ordered.length > 0 ? `/w/${ordered[0].id}` : '/new/workspace', { replace: true });
    })();
    return () => {
      left = true;
    };
  }, [mayProceed, preferences, navigate, navigator]);

  return mayProceed ? <EmptyPage /> : <DesktopSignIn />;
}

// A navigation that started while the list loaded (a deep link taken at
// launch) must win over this redirect. Navigations commit in a transition, so
// the rendered location can still say "/": ask the history itself.
function stillAtHome(navigator: unknown): boolean {
  const location = (navigator as { location?: { pathname?: string } }).location;
  return location?.pathname === undefined || location.pathname === '/';
}
