// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiRequestError } from '../../shared/api/request.ts';
import { FolderPicker } from './FolderPicker.tsx';
import { ProfileTab, type ProfileApi } from './ProfileTab.tsx';
import { SessionsSection, type SecurityApi } from './SecurityTab.tsx';
import { NewWorkspacePage } from '../home/NewWorkspacePage.tsx';

const auth = vi.hoisted(() => ({ user: { id: 'u1', name: 'Ada', email: 'ada@example.test', image: null } as Record<string, unknown> | null, refresh: vi.fn(async () => {}) }));
vi.mock('../signin/AuthProvider.tsx', () => ({ useAuth: () => ({ user: auth.user, emailVerified: true, loading: false, refresh: auth.refresh }) }));

afterEach(cleanup);

const reply = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });

describe('sessions', () => {
  const sessions = [{ token: 't1', userAgent: 'Quorvane/1.1.7', ipAddress: '10.0.0.1', createdAt: '2026-01-01T00:00:00Z' }, { token: 't2', userAgent: null, createdAt: null }];
  const api = (revoke: SecurityApi['revokeSession']): SecurityApi => ({
    changePassword: vi.fn(), sendVerificationEmail: vi.fn(), listSessions: async () => sessions, revokeSession: revoke,
  });

  it('removes the row of a revoked session', async () => {
    render(<SessionsSection api={api(async () => ({ status: true }))} />);
    await screen.findByText('Quorvane Desktop');
    expect(screen.getByText('Unknown device')).toBeTruthy();
    fireEvent.click(screen.getAllByTitle('Revoke session')[0]);
    await waitFor(() => expect(screen.queryByText('Quorvane Desktop')).toBeNull());
  });

  it('keeps the row and says why when revoking fails', async () => {
    render(<SessionsSection api={api(async () => Promise.reject(new ApiRequestError(404, '{"error":"Session not found"}')))} />);
    await screen.findByText('Quorvane Desktop');
    fireEvent.click(screen.getAllByTitle('Revoke session')[0]);
    expect((await screen.findByRole('alert')).textContent).toBe('Session not found');
    expect(screen.getByText('Quorvane Desktop')).toBeTruthy();
  });
});

describe('profile', () => {
  const api = (update: ProfileApi['updateProfile']): ProfileApi => ({ uploadAvatar: vi.fn(), removeAvatar: vi.fn(), updateProfile: update });
  it.each([
    ['a saved name', async () => reply(200, { ok: true }), 'Saved!', null],
    ['a refused name', async () => reply(400, { error: 'Name is required' }), 'Save', 'Name is required'],
    ['a failed request', async () => Promise.reject(new TypeError('Load failed')), 'Save', 'Load failed'],
  ] as const)('%s', async (_case, update, button, error) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<ProfileTab api={api(update)} />);
    fireEvent.change(screen.getByLabelText('Your name'), { target: { value: 'Ada Quill' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Saving...' })).toBeNull());
    expect(screen.getByRole('button', { name: button })).toBeTruthy();
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(error);
    if (error) expect(screen.queryByText('Saved!')).toBeNull();
  });
});

describe('new workspace', () => {
  it('shows the reply’s own error when creating fails, and lands in the new workspace otherwise', async () => {
    const create = vi.fn()
      .mockResolvedValueOnce(reply(400, { error: 'Workspace name is longer than 120 characters' }))
      .mockResolvedValueOnce(reply(201, { id: 'ws_new' }));
    render(
      <MemoryRouter initialEntries={['/new/workspace']}>
        <Routes>
          <Route path="/new/workspace" element={<NewWorkspacePage create={create} />} />
          <Route path="/w/:id" element={<p>Landed</p>} />
        </Routes>
      </MemoryRouter>,
    );
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: '  Research ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create workspace' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Workspace name is longer than 120 characters');
    expect(create).toHaveBeenCalledWith({ name: 'Research' });
    fireEvent.click(screen.getByRole('button', { name: 'Create workspace' }));
    await screen.findByText('Landed');
  });
});

describe('FolderPicker', () => {
  it('asks the dialog, shows the choice, and keeps it open with the refusal when saving fails', async () => {
    const dialog = vi.fn(async () => '/home/ada');
    const onSave = vi.fn(async (_path: string): Promise<void> => Promise.reject(new Error('That folder is too broad')));
    render(<FolderPicker value="/home/ada/Quorvane" onSave={onSave} dialog={dialog} note="A note" />);
    fireEvent.click(screen.getByRole('button', { name: 'Change' }));
    await screen.findByText('/home/ada');
    expect(dialog).toHaveBeenCalledWith('/home/ada/Quorvane');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect((await screen.findByRole('alert')).textContent).toBe('That folder is too broad');
    expect(screen.getByText('/home/ada')).toBeTruthy();
    onSave.mockResolvedValueOnce(undefined);
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByText('/home/ada')).toBeNull());
  });
});
