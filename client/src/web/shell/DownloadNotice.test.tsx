// @vitest-environment happy-dom
// The word about a finished download: where it went (with a way to show it),
// or why it failed; it goes after a while or when dismissed.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DOWNLOAD_FINISHED_EVENT, DownloadNotice } from './DownloadNotice.tsx';
import { stubBridge } from './testBridge.ts';

let bridge: ReturnType<typeof stubBridge> | null = null;
afterEach(() => {
  cleanup();
  bridge?.remove();
  bridge = null;
  vi.useRealTimers();
});

function shown() {
  bridge = stubBridge({ 'plugin:opener|reveal_item_in_dir': () => null });
  render(<DownloadNotice noticeMs={1000} />);
  return bridge;
}

describe('DownloadNotice', () => {
  it('says where a saved file went and shows it in its folder', async () => {
    const b = shown();
    act(() => b.emit(DOWNLOAD_FINISHED_EVENT, { ok: true, path: '/home/ada/Downloads/key (1).txt', name: 'key.txt' }));
    expect(screen.getByTestId('download-notice').textContent).toContain('Saved key (1).txt in ~/Downloads');
    await act(async () => fireEvent.click(screen.getByText('Show in folder')));
    expect(b.calls).toContainEqual(['plugin:opener|reveal_item_in_dir', { paths: ['/home/ada/Downloads/key (1).txt'] }]);
  });

  it('says why a download failed, in the error colour', () => {
    const b = shown();
    act(() => b.emit(DOWNLOAD_FINISHED_EVENT, { ok: false, name: 'key.txt', error: 'Permission denied (os error 13)' }));
    const notice = screen.getByTestId('download-notice');
    expect(notice.textContent).toContain("Couldn't save key.txt: Permission denied (os error 13)");
    expect(notice.classList.contains('is-error')).toBe(true);
    expect(screen.queryByText('Show in folder')).toBeNull();
  });

  it('ignores a malformed event, leaves after its time, and can be dismissed', () => {
    vi.useFakeTimers();
    const b = shown();
    act(() => b.emit(DOWNLOAD_FINISHED_EVENT, { ok: true, name: 'no path' }));
    expect(screen.queryByTestId('download-notice')).toBeNull();
    act(() => b.emit(DOWNLOAD_FINISHED_EVENT, { ok: true, path: '/tmp/a.txt', name: 'a.txt' }));
    act(() => void vi.advanceTimersByTime(999));
    expect(screen.getByTestId('download-notice')).toBeTruthy();
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.queryByTestId('download-notice')).toBeNull();
    act(() => b.emit(DOWNLOAD_FINISHED_EVENT, { ok: true, path: '/tmp/a.txt', name: 'a.txt' }));
    fireEvent.click(screen.getByLabelText('Dismiss'));
    expect(screen.queryByTestId('download-notice')).toBeNull();
  });
});
