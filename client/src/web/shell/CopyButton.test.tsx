// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { COPIED_MS, CopyButton } from './CopyButton.tsx';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function useClipboard(clipboard: { writeText(text: string): Promise<void> } | undefined): void {
  Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
}

const button = () => screen.getByRole('button');

describe('the copy button', () => {
  it.each([
    ['a text', 'plain text', undefined],
    ['a text made at the click', () => 'made text', 'qv-apps-button'],
  ] as const)('copies %s, reads "Copied" for a moment, then its label again', async (_name, text, className) => {
    const writeText = vi.fn(async () => {});
    useClipboard({ writeText });
    render(<CopyButton text={text} label="Copy link" className={className} />);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fireEvent.click(button());
    await act(async () => {});
    expect(writeText).toHaveBeenCalledWith(typeof text === 'function' ? text() : text);
    expect(button().textContent).toBe('Copied');
    act(() => vi.advanceTimersByTime(COPIED_MS - 1));
    expect(button().textContent).toBe('Copied');
    act(() => vi.advanceTimersByTime(1));
    expect(button().textContent).toBe('Copy link');
  });

  it('a second copy starts the moment afresh', async () => {
    useClipboard({ writeText: async () => {} });
    render(<CopyButton text="x" />);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fireEvent.click(button());
    await act(async () => {});
    act(() => vi.advanceTimersByTime(COPIED_MS - 100));
    fireEvent.click(button());
    await act(async () => {});
    act(() => vi.advanceTimersByTime(COPIED_MS - 1));
    expect(button().textContent).toBe('Copied');
    act(() => vi.advanceTimersByTime(1));
    expect(button().textContent).toBe('Copy');
  });

  it.each([
    ['refused', { writeText: () => Promise.reject(new Error('denied')) }],
    ['missing', undefined],
  ])('a %s clipboard leaves the label as it was', async (_name, clipboard) => {
    useClipboard(clipboard);
    render(<CopyButton text="x" className="qv-apps-link" />);
    fireEvent.click(button());
    await act(async () => {});
    expect(button().textContent).toBe('Copy');
  });

  it('is a plain button styled by its class when given one, else the shell button', () => {
    const { unmount } = render(<CopyButton text="x" className="qv-apps-link" title="Copy it" />);
    expect(button().className).toBe('qv-apps-link');
    expect(button().getAttribute('style')).toBeNull();
    expect(button().title).toBe('Copy it');
    unmount();
    render(<CopyButton text="x" size="sm" variant="secondary" />);
    expect(button().getAttribute('type')).toBe('button');
    expect(button().style.height).toBe('28px');
  });
});
