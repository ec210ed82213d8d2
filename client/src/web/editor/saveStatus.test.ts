// Save and size timing on a fake clock: no save while typing, one 2 s after
// the last key, Ctrl+S at once, a failed save stays unsaved, leaving saves.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EditorSaver, type SaveStatus } from './saveStatus.ts';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function saver(write: (text: string) => Promise<void> = async () => {}) {
  let text = 'héllo';
  const statuses: SaveStatus[] = [];
  const sizes: number[] = [];
  const writes: string[] = [];
  const saved = vi.fn();
  const s = new EditorSaver({
    text: () => text,
    write: async (t) => {
      writes.push(t);
      await write(t);
    },
    onStatus: (st) => statuses.push(st),
    onSaved: saved,
    onSize: (n) => sizes.push(n),
  });
  const type = (more: string) => {
    text += more;
    s.changed();
  };
  return { s, statuses, sizes, writes, saved, type };
}

describe('EditorSaver', () => {
  it('reports the UTF-8 size at once and 250 ms after the last change', async () => {
    const { sizes, type } = saver();
    expect(sizes).toEqual([6]);
    type('!');
    await vi.advanceTimersByTimeAsync(200);
    type('é');
    await vi.advanceTimersByTimeAsync(249);
    expect(sizes).toEqual([6]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sizes).toEqual([6, 9]);
  });

  it('typing for ten seconds saves nothing until 2 s after the last key', async () => {
    const { statuses, writes, saved, type } = saver();
    for (let i = 0; i < 50; i++) {
      type('a');
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(writes).toEqual([]);
    expect(statuses).toEqual(['dirty']);
    await vi.advanceTimersByTimeAsync(1799);
    expect(writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes).toEqual([`héllo${'a'.repeat(50)}`]);
    expect(statuses).toEqual(['dirty', 'saving', 'saved']);
    expect(saved).toHaveBeenCalledTimes(1);
  });

  it('saves at once on request and cancels the pending timer', async () => {
    const { s, writes, type } = saver();
    type('x');
    await s.saveNow();
    expect(writes).toEqual(['héllox']);
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes.length).toBe(1);
  });

  it('a failed save leaves the file unsaved, and the next change saves again', async () => {
    let fail = true;
    const { statuses, writes, saved, type } = saver(async () => {
      if (fail) throw new Error('offline');
    });
    type('x');
    await vi.advanceTimersByTimeAsync(2000);
    expect(statuses).toEqual(['dirty', 'saving', 'dirty']);
    expect(saved).not.toHaveBeenCalled();
    fail = false;
    type('y');
    await vi.advanceTimersByTimeAsync(2000);
    expect(writes).toEqual(['héllox', 'héllox' + 'y']);
    expect(statuses.at(-1)).toBe('saved');
  });

  it('a change while the write runs stays unsaved for the next timer', async () => {
    let finish: () => void = () => {};
    const { s, statuses, type } = saver(() => new Promise<void>((resolve) => (finish = resolve)));
    type('x');
    const saving = s.saveNow();
    type('y');
    finish();
    await saving;
    expect(s.current).toBe('dirty');
    expect(s.pending).toBe(true);
    expect(statuses).toEqual(['dirty', 'saving', 'dirty']);
  });

  it('leaving with a save pending saves at once; leaving without one writes nothing', async () => {
    const first = saver();
    first.type('x');
    first.s.leave();
    await vi.advanceTimersByTimeAsync(0);
    expect(first.writes).toEqual(['héllox']);
    const second = saver();
    second.s.leave();
    await vi.advanceTimersByTimeAsync(5000);
    expect(second.writes).toEqual([]);
  });
});
