// Which way an operation goes: as an agent seat, or through the running
// desktop program's loopback bridge.
import { loopbackCall } from './loopback.ts';
import type { ResolvedSeat } from './seat-store.ts';
import { SeatSession } from './seat-session.ts';

export type Mode = 'seat' | 'loopback';

/**
 * The seat to use for an operation aimed at `workspace` (a -w value or the MCP
 * argument). A seat picked only because it is the one saved gives way to an
 * explicit workspace; a seat the user named never acts on another workspace.
 */
export function seatForWorkspace(seat: ResolvedSeat | null, workspace?: string): ResolvedSeat | null {
  if (!seat || !workspace) return seat;
  if (seat.implicit) return null;
  if (workspace === seat.cred.workspaceId) return seat;
  throw new Error(
    `seat "${seat.name}" acts only on workspace ${seat.cred.workspaceId}, not "${workspace}": leave the workspace out, or run without that seat to use the desktop app`,
  );
}

export function runOp(mode: Mode, session: SeatSession | null, op: string, args: Record<string, unknown> = {}): Promise<unknown> {
  if (mode === 'seat' && session) return session.run(op, args);
  return loopbackCall(op, args);
}
