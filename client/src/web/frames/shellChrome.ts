// The shell's floating menu button as an app frame sees it: its geometry, an
// "open" request and a nudge away from its corner. On an ordinary desktop the
// button is not shown and every app is told {fleuron: null}.
import type { Fleuron, Inset, ShellChrome } from '../../shared/frame-protocol/messages.ts';

export const MAX_NUDGE_PX = 400;

export interface ShellButton {
  geometry(): Fleuron | null;
  subscribe(listener: () => void): () => void;
  open(): void;
  nudge(inset: { right: number; bottom: number } | null): void;
}

export function shellChromeOf(button: ShellButton | null | undefined): ShellChrome {
  return { fleuron: button?.geometry() ?? null };
}

const side = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const clamp = (value: number | null) => Math.min(MAX_NUDGE_PX, Math.max(0, Math.round(value ?? 0)));

/** A nudge as the frame sent it → the offsets to apply, or null to clear. */
export function normalizeNudge(inset: unknown): { right: number; bottom: number } | null {
  if (typeof inset !== 'object' || inset === null) return null;
  const { right, bottom } = inset as Inset;
  const r = side(right);
  const b = side(bottom);
  if (r === null && b === null) return null;
  return { right: clamp(r), bottom: clamp(b) };
}
