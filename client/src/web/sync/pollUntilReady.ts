// Retries an attempt with a doubling delay until it succeeds; bringing the page
// to the front retries at once and starts the delays over.

export interface PollTiming {
  initialDelayMs?: number;
  maxDelayMs?: number;
}

export interface VisibilitySource {
  readonly visibilityState: string;
  addEventListener(type: 'visibilitychange', listener: () => void): void;
  removeEventListener(type: 'visibilitychange', listener: () => void): void;
}

/** Starts polling; the returned function stops it. An attempt resolves true on success. */
export function pollUntilReady(
  attempt: () => Promise<boolean>,
  timing: PollTiming = {},
  visibility: VisibilitySource | null = typeof document === 'undefined' ? null : document,
): () => void {
  const initial = timing.initialDelayMs ?? 3_000;
  const max = timing.maxDelayMs ?? 60_000;
  let next = initial;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let generation = 0;
  let stopped = false;

  const stop = () => {
    stopped = true;
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    visibility?.removeEventListener('visibilitychange', onVisible);
  };

  const schedule = () => {
    const delay = next;
    next = Math.min(next * 2, max);
    timer = setTimeout(() => void run(), delay);
  };

  const run = async () => {
    timer = undefined;
    const mine = ++generation;
    let ok = false;
    try {
      ok = await attempt();
    } catch {
      ok = false;
    }
    // A newer attempt (the page came to the front meanwhile) owns the schedule.
    if (stopped || mine !== generation) return;
    if (ok) stop();
    else schedule();
  };

  function onVisible() {
    if (stopped || visibility?.visibilityState !== 'visible') return;
    if (timer !== undefined) clearTimeout(timer);
    next = initial;
    void run();
  }

  visibility?.addEventListener('visibilitychange', onVisible);
  schedule();
  return stop;
}
