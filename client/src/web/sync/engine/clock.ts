// Time as the sync engine sees it; tests hand in a manual clock so back-off,
// heartbeat and batching run in milliseconds.
export type TimerHandle = unknown;

export interface SyncClock {
  now(): number;
  setTimeout(run: () => void, ms: number): TimerHandle;
  clearTimeout(handle: TimerHandle): void;
}

export const systemClock: SyncClock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};
