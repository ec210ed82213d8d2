import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pollUntilReady, type VisibilitySource } from './pollUntilReady.ts';

class FakePage implements VisibilitySource {
  visibilityState = 'hidden';
  private listeners = new Set<() => void>();
  addEventListener(_type: 'visibilitychange', listener: () => void) {
    this.listeners.add(listener);
  }
  removeEventListener(_type: 'visibilitychange', listener: () => void) {
    this.listeners.delete(listener);
  }
  show() {
    this.visibilityState = 'visible';
    for (const l of [...this.listeners]) l();
  }
  get listening() {
    return this.listeners.size;
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('pollUntilReady', () => {
  it('attempts at 3, 9, 21, 45, 93 and 153 s, then every minute, failures and throws alike', async () => {
    const times: number[] = [];
    let calls = 0;
    const stop = pollUntilReady(async () => {
      times.push(Date.now() / 1000);
      if (++calls % 2 === 0) throw new Error('service down');
      return false;
    }, {}, null);
    await vi.advanceTimersByTimeAsync(333_000);
    expect(times).toEqual([3, 9, 21, 45, 93, 153, 213, 273, 333]);
    stop();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(times).toHaveLength(9);
  });

  it('stops on success and removes its visibility listener', async () => {
    const page = new FakePage();
    const attempt = vi.fn(async () => attempt.mock.calls.length >= 2);
    pollUntilReady(attempt, {}, page);
    expect(page.listening).toBe(1);
    await vi.advanceTimersByTimeAsync(9_000);
    expect(attempt).toHaveBeenCalledTimes(2);
    expect(page.listening).toBe(0);
    await vi.advanceTimersByTimeAsync(600_000);
    expect(attempt).toHaveBeenCalledTimes(2);
  });

  it('coming to the front retries at once and restarts the delays at 3 s', async () => {
    const page = new FakePage();
    const times: number[] = [];
    const stop = pollUntilReady(async () => (times.push(Date.now() / 1000), false), {}, page);
    await vi.advanceTimersByTimeAsync(50_000); // attempts at 3, 9, 21, 45
    page.show();
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(times).toEqual([3, 9, 21, 45, 50, 53, 59]);
    stop();
    expect(page.listening).toBe(0);
  });

  it('takes its delays as parameters', async () => {
    const times: number[] = [];
    pollUntilReady(async () => (times.push(Date.now()), false), { initialDelayMs: 10, maxDelayMs: 25 }, null);
    await vi.advanceTimersByTimeAsync(100);
    expect(times).toEqual([10, 30, 55, 80]);
  });
});
