// @vitest-environment happy-dom
// Where the keyboard starts in a question: a destructive one on "Cancel", so
// an Enter pressed out of habit keeps what would be lost; any other one on
// its confirm button. Escape answers no in both kinds of dialog.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialog as AppsConfirmDialog } from '../apps/appsUi.tsx';
import { useConfirm } from '../people/useConfirm.tsx';

afterEach(cleanup);

function Asking({ tone, onAnswer }: { tone?: 'danger'; onAnswer(ok: boolean): void }) {
  const { confirm, dialog } = useConfirm();
  return (
    <>
      <button type="button" onClick={() => void confirm({ title: 'Delete file?', body: 'Delete a.md?', confirmLabel: 'Delete', tone }).then(onAnswer)}>ask</button>
      {dialog}
    </>
  );
}

function showWorkspaceQuestion(tone: 'danger' | undefined) {
  const onAnswer = vi.fn();
  render(<Asking tone={tone} onAnswer={onAnswer} />);
  fireEvent.click(screen.getByText('ask'));
  return onAnswer;
}

function showAppsQuestion(tone: 'danger' | undefined) {
  const onAnswer = vi.fn();
  render(
    <AppsConfirmDialog title="Delete v1.0.0?" confirmLabel="Delete" danger={tone === 'danger'} onConfirm={() => onAnswer(true)} onCancel={() => onAnswer(false)}>
      <p>Deletes its code.</p>
    </AppsConfirmDialog>,
  );
  return onAnswer;
}

describe.each([
  ['the workspace question (useConfirm)', showWorkspaceQuestion],
  ['the apps screens question', showAppsQuestion],
])('%s', (_name, show) => {
  it.each([
    ['danger', 'Cancel'],
    [undefined, 'Delete'],
  ] as const)('with tone %s starts on %s', (tone, focused) => {
    show(tone);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(document.activeElement?.textContent).toBe(focused);
  });

  it('Escape answers no', async () => {
    const onAnswer = show('danger');
    await act(async () => {
      fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    });
    expect(onAnswer).toHaveBeenCalledWith(false);
  });
});
