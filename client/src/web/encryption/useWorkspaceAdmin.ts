// Whether the signed-in user administers a workspace, from the workspace's
// record: null while unknown.
import { useEffect, useState } from 'react';
import { serviceApi } from '../../shared/api/serviceApi.ts';

const ADMIN_ROLES = new Set(['owner', 'admin']);

export function useWorkspaceAdmin(workspaceId: string | null | undefined): boolean | null {
  const [admin, setAdmin] = useState<boolean | null>(null);
  useEffect(() => {
    let cancelled = false;
    setAdmin(null);
    if (!workspaceId) {
      setAdmin(false);
      return;
    }
    serviceApi.getWorkspace(workspaceId).then(
      (record: { role?: unknown }) => !cancelled && setAdmin(ADMIN_ROLES.has(String(record?.role))),
      () => !cancelled && setAdmin(false),
    );
    return () => {
      cancelled = true;
    };
  }, [workspaceId]);
  return admin;
}
