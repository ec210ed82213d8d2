// Reconnect delays: 1, 2, 4, 8 s, then 15 s for as long as it takes.
export const BACKOFF_BASE_MS = 1000;
export const BACKOFF_CAP_MS = 15_000;

/** Delay before reconnect attempt number `attempts` (1 for the first). */
export function reconnectDelayMs(attempts: number, baseMs = BACKOFF_BASE_MS, capMs = BACKOFF_CAP_MS): number {
  const exponent = Math.max(0, attempts - 1);
  return Math.min(baseMs * 2 ** Math.min(exponent, 30), capMs);
}
