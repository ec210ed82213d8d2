// @vitest-environment happy-dom
// The history panel over hand-built frames: the list, the scrubber, blame
// colours and names, restore, and versions it refuses to show.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FileHistoryPanel } from './FileHistoryPanel.tsx';
import { FrameLog } from './history-test-support.ts';
import { MISSING_BEFORE, UNREADABLE_BEFORE } from './historySource.ts';
import type { VersionCursor } from './versionCursor.ts';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;
afterEach(cleanup);

const NAMES = new Map([['ka', 'Ada'], ['kb', 'Ben']]);

function history(): FrameLog {
  const log = new FrameLog();
  log.insert('ka', 0, 'abcdef\n');
  log.snapshot('ka');
  log.insert('kb', 7, 'second line by ben\n');
  log.insert(null, 26, 'legacy line\n');
  log.remove('kb', 2, 2);
  log.insert('kb', 2, 'XY');
  return log;
}

const rows = () => within(screen.getByRole('list', { name: 'Versions' })).getAllByRole('button');
const scrubber = () => screen.getByLabelText('Scrub through version history') as HTMLInputElement;

describe('FileHistoryPanel', () => {
  it('lists versions newest first with their authors and snapshot marks', () => {
    const log = history();
    render(<FileHistoryPanel frames={log.frames} names={NAMES} skipped={[]} onRestore={() => {}} />);
    expect(screen.getByRole('heading').textContent).toBe('6 versions');
    expect(rows().map((r) => r.querySelector('.qv-hist-who')!.textContent)).toEqual([
      'Ben', 'Ben', 'Unknown author', 'Ben', 'Ada · snapshot', 'Ada',
    ]);
    expect(rows()[0].querySelector('.qv-hist-time')!.textContent).toBe('#6');
    expect(screen.getByText('Latest version')).toBeTruthy();
    expect(screen.queryByText('Restore this version')).toBeNull();
  });

  it('counts unreadable frames and shows the empty label', () => {
    render(<FileHistoryPanel frames={[]} names={NAMES} skipped={[3, 4]} onRestore={() => {}} emptyLabel="No synced edits recorded yet." />);
    expect(screen.getByRole('heading').textContent).toBe('0 versions · 2 unreadable');
    expect(screen.getByText('No synced edits recorded yet.')).toBeTruthy();
  });

  it('restores an older version picked in the list or on the scrubber', () => {
    const log = history();
    const onRestore = vi.fn();
    render(<FileHistoryPanel frames={log.frames} names={NAMES} skipped={[]} onRestore={onRestore} />);
    fireEvent.change(scrubber(), { target: { value: '2' } });
    expect(screen.getByText('Viewing an older version (read-only)')).toBeTruthy();
    expect(screen.getByText(/second line by ben/).textContent).toBe('abcdef\nsecond line by ben\n');
    fireEvent.click(screen.getByText('Restore this version'));
    expect(onRestore).toHaveBeenCalledWith('abcdef\nsecond line by ben\n');
    // Back at the newest frame the scrubber shows the latest version, without restore.
    fireEvent.change(scrubber(), { target: { value: '5' } });
    expect(screen.getByText('Latest version')).toBeTruthy();
    expect(screen.queryByText('Restore this version')).toBeNull();
    fireEvent.click(rows()[5]);
    expect(scrubber().value).toBe('0');
    expect(rows()[5].getAttribute('aria-current')).toBe('true');
  });

  it('blames in colours by first appearance; unknown authors get none and take no colour', () => {
    const log = history();
    render(<FileHistoryPanel frames={log.frames} names={NAMES} skipped={[]} onRestore={() => {}} />);
    fireEvent.click(screen.getByText('Blame'));
    const authors = [...screen.getByTestId('blame').querySelectorAll('.qv-hist-blame-author')] as HTMLElement[];
    expect(authors.map((a) => a.textContent)).toEqual(['Ada', 'Ben', 'Unknown author', '']);
    expect(authors.map((a) => a.style.color)).toEqual(['hsl(205 55% 52%)', 'hsl(32 55% 52%)', '', '']);
    expect(authors[0].title).toBe('Ada');
  });

  it('moves between versions by applying only the changes between them, and keeps no version', () => {
    const log = history();
    let cursor: VersionCursor | null = null;
    render(<FileHistoryPanel frames={log.frames} names={NAMES} skipped={[]} onRestore={() => {}} onCursor={(c) => (cursor = c)} />);
    fireEvent.click(screen.getByText('Blame'));
    const moved = () => cursor!.stepsMoved;
    fireEvent.change(scrubber(), { target: { value: '4' } });
    const atFour = moved();
    fireEvent.change(scrubber(), { target: { value: '3' } });
    expect(moved() - atFour).toBe(1);
    expect(screen.getByTestId('blame').textContent).toContain('legacy line');
    fireEvent.change(scrubber(), { target: { value: '4' } });
    expect(moved() - atFour).toBe(2);
    // The snapshot frame changes nothing: stepping over it moves no text.
    fireEvent.change(scrubber(), { target: { value: '1' } });
    fireEvent.change(scrubber(), { target: { value: '2' } });
    expect(screen.getByTestId('blame').textContent).toContain('second line by ben');
  });

  it('draws only the rows in view of a long history, and the chosen one', () => {
    const log = new FrameLog();
    for (let i = 0; i < 3000; i++) log.insert(i % 2 ? 'ka' : 'kb', 0, `${i}\n`);
    render(<FileHistoryPanel frames={log.frames} names={NAMES} skipped={[]} onRestore={() => {}} />);
    expect(screen.getByRole('heading').textContent).toBe('3,000 versions'.replace(',', ''));
    expect(rows().length).toBeLessThan(60);
    fireEvent.change(scrubber(), { target: { value: '10' } });
    const current = rows().find((r) => r.getAttribute('aria-current') === 'true');
    expect(current?.querySelector('.qv-hist-time')!.textContent).toBe('#11');
    expect(rows().length).toBeLessThan(60);
  });

  it.each([
    ['a skipped frame before it', [2], 4, UNREADABLE_BEFORE],
    ['frames missing underneath it', [], 4, MISSING_BEFORE],
  ])('refuses to show or restore a version with %s', (what, skipped, seq, reason) => {
    const log = history();
    // Leave out the first frame for the pruned case: later updates then wait for it.
    const frames = what.startsWith('frames') ? log.frames.filter((f) => f.seq !== 1 && f.seq !== 2) : log.frames.filter((f) => f.seq !== 2);
    render(<FileHistoryPanel frames={frames} names={NAMES} skipped={skipped} onRestore={() => {}} />);
    fireEvent.click(rows().find((r) => r.querySelector('.qv-hist-time')!.textContent === `#${seq}`)!);
    expect(screen.getByRole('note').textContent).toBe(reason);
    expect(screen.queryByText('Restore this version')).toBeNull();
  });
});
