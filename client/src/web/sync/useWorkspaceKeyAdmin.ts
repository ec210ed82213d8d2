// The key administration page's view of a workspace: its members with their
// keys and grants, and the automatic-grant policy.
import { useCallback, useEffect, useRef, useState } from 'react';
import { keyServiceApi, type Participant } from '../../shared/crypto/service.ts';
import { listRoster } from '../../shared/crypto/workspace-keys.ts';

export interface WorkspaceKeyAdmin {
  members: Participant[];
  autoGrant: boolean;
  setAutoGrant: (value: boolean) => Promise<void>;
  loading: boolean;
  refresh: () => Promise<void>;
}

export function useWorkspaceKeyAdmin(workspaceId: string | null | undefined, enabled: boolean): WorkspaceKeyAdmin {
  const [members, setMembers] = useState<Participant[]>([]);
  const [autoGrant, setAutoGrantFlag] = useState(false);
  const [loading, setLoading] = useState(false);
  const current = useRef(workspaceId);
  current.current = workspaceId;

  const refresh = useCallback(async () => {
    if (!workspaceId || !enabled) return;
    setLoading(true);
    try {
      const roster = await listRoster(workspaceId);
      if (current.current !== workspaceId) return;
      setMembers((roster.participants ?? []).filter((p) => p.via !== 'former'));
      setAutoGrantFlag(!!roster.autoGrant);
    } catch {
      // The previous lists stay.
    } finally {
      if (current.current === workspaceId) setLoading(false);
    }
  }, [workspaceId, enabled]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const setAutoGrant = useCallback(
    async (value: boolean) => {
      if (!workspaceId) return;
      setAutoGrantFlag(value);
      try {
        await keyServiceApi().setWorkspaceEncryptionPolicy(workspaceId, value);
      } finally {
        await refresh();
      }
    },
    [workspaceId, refresh],
  );

  return { members, autoGrant, setAutoGrant, loading, refresh };
}
