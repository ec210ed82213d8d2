// Everyone an app can be shown to: the workspace's people who joined, and its
// agent seats.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { serviceApi } from '../../shared/api/serviceApi.ts';
import type { Principal } from './WhoCanSeeEditor.tsx';

export interface WorkspacePrincipals {
  principals: Principal[];
  loaded: boolean;
  refresh(): Promise<void>;
  /** The principal's label, or the id itself for someone not (or no longer) listed. */
  nameOf(userId: string): string;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

function listOf(reply: unknown, field: string): Record<string, unknown>[] {
  const list = (reply as Record<string, unknown> | null)?.[field];
  return Array.isArray(list) ? list.filter((x) => x && typeof x === 'object') : [];
}

/** People with a user id (pending invitations have none), then seats. */
export function principalsFrom(people: unknown, seats: unknown): Principal[] {
  const persons = listOf(people, 'people')
    .filter((p) => p.pending !== true && text(p.userId))
    .map((p): Principal => ({
      userId: text(p.userId), label: text(p.name) || text(p.email), kind: 'person', self: p.self === true, role: text(p.role),
      ...(text(p.email) ? { email: text(p.email) } : {}),
    }));
  const agents = listOf(seats, 'seats')
    .filter((s) => text(s.userId))
    .map((s): Principal => ({ userId: text(s.userId), label: text(s.name), kind: 'seat', self: false, role: 'seat' }));
  return [...persons, ...agents];
}

export function useWorkspacePrincipals(workspaceId: string, enabled: boolean): WorkspacePrincipals {
  const [answer, setAnswer] = useState<{ workspaceId: string; principals: Principal[] } | null>(null);
  const latest = useRef(0);

  const refresh = useCallback(async () => {
    const request = ++latest.current;
    const [people, seats] = await Promise.all([
      serviceApi.getPeople(workspaceId).catch(() => null),
      serviceApi.listAgentSeats(workspaceId).catch(() => null),
    ]);
    // An answer for a workspace left meanwhile, or overtaken by a newer request, is dropped.
    if (request === latest.current) setAnswer({ workspaceId, principals: principalsFrom(people, seats) });
  }, [workspaceId]);

  useEffect(() => {
    if (enabled) void refresh();
    return () => {
      latest.current++;
    };
  }, [enabled, refresh]);

  const principals = useMemo(() => (answer?.workspaceId === workspaceId ? answer.principals : []), [answer, workspaceId]);
  const nameOf = useCallback(
    (userId: string) => principals.find((p) => p.userId === userId)?.label || userId,
    [principals],
  );
  return { principals, loaded: answer?.workspaceId === workspaceId, refresh, nameOf };
}
