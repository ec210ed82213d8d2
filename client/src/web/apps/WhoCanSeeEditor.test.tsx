// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { WhoCanSeeEditor, accessBadge, type Principal } from './WhoCanSeeEditor.tsx';

afterEach(cleanup);

const principals: Principal[] = [
  { userId: 'u1', label: 'Ada', kind: 'person', self: true, role: 'owner' },
  { userId: 'u2', label: 'Bo', kind: 'person', self: false, role: 'member' },
  { userId: 's1', label: 'Builder', kind: 'seat', self: false, role: 'seat' },
];
const open = { scopeId: 'x'.repeat(32), locked: false, members: [] };
const box = (name: RegExp | string) => screen.getByRole('checkbox', { name }) as HTMLInputElement;
const saveButton = () => screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;

function editor(props: Partial<Parameters<typeof WhoCanSeeEditor>[0]> = {}) {
  const onSave = vi.fn(async () => {});
  render(<WhoCanSeeEditor app="notes" workspaceName="Acme" principals={principals} access={open} canEdit hasKey onSave={onSave} {...props} />);
  return onSave;
}

describe('who can see an app', () => {
  test('unlocked: everyone checked and disabled, nothing to save until the lock flag changes', () => {
    editor();
    expect(screen.getByRole('heading', { name: 'Who can see notes' })).toBeTruthy();
    expect(screen.getByText('Everyone in Acme. Uncheck someone and the app carries a lock.')).toBeTruthy();
    expect(screen.getByText('People · 2')).toBeTruthy();
    expect(screen.getByText('Agent seats · 1')).toBeTruthy();
    expect(box(/Bo/).checked && box(/Bo/).disabled).toBe(true);
    expect(saveButton().disabled).toBe(true);
  });

  test('locking and unchecking oneself warns; unchecking everyone blocks the save; a save sends the sorted members', async () => {
    const onSave = editor();
    fireEvent.click(box('Everyone in Acme'));
    expect(screen.getByText('Not everyone in Acme, so it carries a lock. Check everyone and the lock goes away.')).toBeTruthy();
    fireEvent.click(box(/Ada/));
    expect(screen.getByText('you won’t see it either')).toBeTruthy();
    fireEvent.click(box(/Bo/));
    fireEvent.click(box(/Builder/));
    expect(screen.getByText('Nobody would see it.')).toBeTruthy();
    expect(saveButton().disabled).toBe(true);
    fireEvent.click(box(/Builder/));
    fireEvent.click(box(/Bo/));
    fireEvent.click(saveButton());
    expect(onSave).toHaveBeenCalledWith(true, ['s1', 'u2']);
  });

  test('a locked app starts from its members; a failed save shows the service text or the fallback', async () => {
    const onSave = vi.fn(async () => { throw new Error(''); });
    editor({ access: { ...open, locked: true, members: ['u2'] }, onSave });
    expect(box(/Ada/).checked).toBe(false);
    expect(box(/Bo/).checked).toBe(true);
    fireEvent.click(box(/Ada/));
    fireEvent.click(saveButton());
    expect(await screen.findByText('Could not save who can see this app.')).toBeTruthy();
    expect(onSave).toHaveBeenCalledWith(true, ['u1', 'u2']);
  });

  test('members read only; without the key nothing is decided', () => {
    editor({ canEdit: false });
    expect(screen.getByText('Only workspace admins can change who can see an app.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Save' })).toBeNull();
    expect(box('Everyone in Acme').disabled).toBe(true);
    cleanup();
    editor({ hasKey: false });
    expect(screen.getByText('Who can see an app is decided once the workspace’s key is open.')).toBeTruthy();
  });

  test.each([
    [{ locked: false, members: [] }, 'everyone', 'Shared with everyone in this workspace'],
    [{ locked: true, members: [] }, 'nobody yet', 'Not shared with everyone in this workspace'],
    [{ locked: true, members: ['u1', 'u2'] }, 'Ada, Bo', 'Not shared with everyone in this workspace · Ada, Bo'],
    [{ locked: true, members: ['u1', 'u2', 's1'] }, '3 people', 'Not shared with everyone in this workspace · Ada, Bo, Builder'],
  ])('badge %j', (access, text, title) => {
    const nameOf = (id: string) => principals.find((p) => p.userId === id)!.label;
    expect(accessBadge({ scopeId: 'x', ...access }, nameOf)).toEqual({ text, title });
  });
});
