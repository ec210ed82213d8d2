// @vitest-environment happy-dom
// The encryption screens' texts and enabling rules; the gate screen is driven
// by a gate value the test holds, the settings pages by a real devservice.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { useKeyService, wipeDeviceStore, type TestPerson } from '../../shared/crypto/test-helpers.ts';
import { createIdentity } from '../../shared/crypto/identity-envelope.ts';
import { publicIdentity, identityCode } from '../../shared/crypto/identity.ts';
import { setKeyServiceApi } from '../../shared/crypto/service.ts';
import { setApiBase, setApiToken, setServiceFetch } from '../../shared/api/request.ts';
import { nodeHttpFetch } from '../signin/testHttp.ts';
import { keysState } from '../../../../devservice/src/routes/keys.ts';
import { EncryptionGateScreen, PASSPHRASES_DIFFER } from './EncryptionGateScreen.tsx';
import { EncryptedWorkspaceScreen } from './EncryptedWorkspaceScreen.tsx';
import { EncryptionSettings } from './EncryptionSettings.tsx';
import { ADMINS_ONLY, KeyAdministrationPage, NOT_GRANTED_YET } from './KeyAdministrationPage.tsx';
import { COPIED_MS, RecoveryKeyPanel } from './RecoveryKeyPanel.tsx';
import { recoveryKeyFileText } from './recoveryKeyFile.ts';
import type { EncryptionGate, EncryptionGateState } from './useEncryptionGate.ts';
import { WAITING_TEXT } from '../sync/useWorkspaceKey.ts';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function gateOf(state: Partial<EncryptionGateState>): EncryptionGate {
  return {
    status: 'loading',
    message: null,
    recoveryKey: null,
    busy: false,
    submitPassphrase: vi.fn(async () => {}),
    submitRecoveryKey: vi.fn(async () => {}),
    forgotPassphrase: vi.fn(async () => {}),
    dismissRecoveryKey: vi.fn(),
    ...state,
  };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe('the gate screen', () => {
  it('set-up: "Create & continue" only for two equal passphrases of at least 8; Enter in the second field submits the same way', () => {
    const gate = gateOf({ status: 'needs-setup' });
    render(<EncryptionGateScreen gate={gate} />);
    expect(screen.getByRole('heading', { name: 'Set your encryption passphrase' })).toBeTruthy();
    expect(screen.getByText('separate from your login password').tagName).toBe('STRONG');
    expect(document.activeElement).toBe(screen.getByLabelText('encryption passphrase'));
    expect(screen.getByText('Locked')).toBeTruthy();
    expect(button('Create & continue').disabled).toBe(true);

    type('encryption passphrase', 'seven c');
    expect(screen.getByText('Passphrase must be at least 8 characters.')).toBeTruthy();
    type('confirm passphrase', 'seven c');
    expect(button('Create & continue').disabled).toBe(true);
    fireEvent.keyDown(screen.getByLabelText('confirm passphrase'), { key: 'Enter' });
    expect(gate.submitPassphrase).not.toHaveBeenCalled();

    type('encryption passphrase', 'eight ch');
    expect(screen.queryByText('Passphrase must be at least 8 characters.')).toBeNull();
    expect(screen.getByText(PASSPHRASES_DIFFER)).toBeTruthy();
    expect(button('Create & continue').disabled).toBe(true);
    type('confirm passphrase', 'eight ch');
    expect(screen.queryByText(PASSPHRASES_DIFFER)).toBeNull();
    expect(button('Create & continue').disabled).toBe(false);
    fireEvent.keyDown(screen.getByLabelText('encryption passphrase'), { key: 'Enter' });
    expect(gate.submitPassphrase).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByLabelText('confirm passphrase'), { key: 'Enter' });
    expect(gate.submitPassphrase).toHaveBeenCalledWith('eight ch');
  });

  it('set-up while busy: "Working…", disabled; the message shows', () => {
    render(<EncryptionGateScreen gate={gateOf({ status: 'needs-setup', busy: true, message: 'Refused.' })} />);
    expect(button('Working…').disabled).toBe(true);
    expect(screen.getByRole('alert').textContent).toBe('Refused.');
  });

  it('the recovery key step: "Continue" only after the tick', () => {
    const gate = gateOf({ status: 'needs-setup', recoveryKey: 'A'.repeat(43) + '=' });
    render(<EncryptionGateScreen gate={gate} />);
    expect(screen.getByRole('heading', { name: 'Save your recovery key' })).toBeTruthy();
    expect(screen.getByText(/This is shown once\./).textContent).toBe(
      'This is shown once. If you forget your passphrase, this key is the only way back into your encrypted files. We can’t recover it for you.',
    );
    expect(screen.getByTestId('recovery-key').textContent).toBe('A'.repeat(43) + '=');
    expect(screen.queryByRole('button', { name: "I've saved it" })).toBeNull();
    expect(button('Continue').disabled).toBe(true);
    fireEvent.click(button('Continue'));
    expect(gate.dismissRecoveryKey).not.toHaveBeenCalled();
    fireEvent.click(screen.getByLabelText("I've saved my recovery key somewhere safe."));
    fireEvent.click(button('Continue'));
    expect(gate.dismissRecoveryKey).toHaveBeenCalledOnce();
  });

  it('unlock: the passphrase form, the recovery form and starting fresh', () => {
    const gate = gateOf({ status: 'needs-unlock', message: 'Wrong passphrase.' });
    render(<EncryptionGateScreen gate={gate} />);
    expect(screen.getByRole('heading', { name: 'Unlock Quorvane' })).toBeTruthy();
    expect(screen.getByText('Enter your encryption passphrase to unlock your files on this device.')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('Wrong passphrase.');
    expect(document.activeElement).toBe(screen.getByLabelText('encryption passphrase'));
    expect(button('Unlock').disabled).toBe(true);
    type('encryption passphrase', 'x');
    fireEvent.keyDown(screen.getByLabelText('encryption passphrase'), { key: 'Enter' });
    expect(gate.submitPassphrase).toHaveBeenCalledWith('x');

    fireEvent.click(button('Use recovery key'));
    expect(screen.queryByLabelText('encryption passphrase')).toBeNull();
    expect(button('Recover & set passphrase').disabled).toBe(true);
    type('recovery key', 'key');
    expect(button('Recover & set passphrase').disabled).toBe(true);
    type('new passphrase', 'new passphrase');
    fireEvent.click(button('Recover & set passphrase'));
    expect(gate.submitRecoveryKey).toHaveBeenCalledWith('key', 'new passphrase');
    fireEvent.click(button('Use passphrase'));
    expect(screen.getByLabelText('encryption passphrase')).toBeTruthy();

    fireEvent.click(button('Lost both (start fresh)'));
    expect(gate.forgotPassphrase).toHaveBeenCalledOnce();
  });

  it.each([
    ['loading', {}, 'Checking…'],
    ['error with a message', { status: 'error', message: 'You’re offline.' }, 'You’re offline.'],
    ['error without one', { status: 'error' }, 'Could not check your encryption identity.'],
  ] as const)('%s', (_label, state, shown) => {
    render(<EncryptionGateScreen gate={gateOf(state as Partial<EncryptionGateState>)} />);
    expect(screen.getByText(shown)).toBeTruthy();
    expect(button('Sign out')).toBeTruthy();
    if (state && 'status' in state) expect(button('Retry')).toBeTruthy();
  });
});

describe('the recovery key panel', () => {
  it('copies, says "Copied" for a moment, and without forceConfirm dismisses by the link', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const onDismiss = vi.fn();
    render(<RecoveryKeyPanel recoveryKey="KEY=" onDismiss={onDismiss} />);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fireEvent.click(button('Copy'));
    await act(async () => {});
    expect(button('Copied')).toBeTruthy();
    expect(writeText).toHaveBeenCalledWith('KEY=');
    act(() => vi.advanceTimersByTime(COPIED_MS - 1));
    expect(button('Copied')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(button('Copy')).toBeTruthy();
    expect(screen.queryByRole('checkbox')).toBeNull();
    fireEvent.click(button("I've saved it"));
    expect(onDismiss).toHaveBeenCalledOnce();
  });

  it('a refused clipboard changes nothing', async () => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('denied')) }, configurable: true });
    render(<RecoveryKeyPanel recoveryKey="KEY=" onDismiss={() => {}} />);
    fireEvent.click(button('Copy'));
    await new Promise((r) => setTimeout(r, 10));
    expect(button('Copy')).toBeTruthy();
  });

  it('the downloaded file reads as the user is told', () => {
    expect(recoveryKeyFileText('KEY=')).toBe(
      'Quorvane encryption recovery key\n\nKEY=\n\nKeep this somewhere safe. It restores access to your encrypted files if you forget your passphrase. We cannot recover it for you.\n',
    );
  });
});

describe('the encrypted-workspace screen', () => {
  const state = (status: string, message: string | null = null) => ({ status, message, wsKey: null, fingerprint: '' }) as any;

  it.each([
    ['loading', state('loading'), 'Unlocking…'],
    ['waiting for a grant', state('waiting-for-grant', WAITING_TEXT), WAITING_TEXT],
  ])('%s: its text, "Sign out" and no reset', (_label, keyState, text) => {
    render(<EncryptedWorkspaceScreen state={keyState} workspaceName="Field notes" />);
    expect(screen.getByRole('heading', { name: 'Encrypted workspace' })).toBeTruthy();
    expect(screen.getByText('Field notes')).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    expect(button('Sign out')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Reload' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Reset this device' })).toBeNull();
  });

  it('on error: the message, "Reload", and "Reset this device" asks before anything happens', () => {
    const reloadPage = vi.fn();
    render(<EncryptedWorkspaceScreen state={state('error', 'Encryption is locked. Reload to unlock.')} workspaceName="W" reloadPage={reloadPage} />);
    expect(screen.getByRole('alert').textContent).toBe('Encryption is locked. Reload to unlock.');
    fireEvent.click(button('Reload'));
    expect(reloadPage).toHaveBeenCalledOnce();
    fireEvent.click(button('Reset this device'));
    expect(screen.getByText('all Quorvane data on this device').tagName).toBe('STRONG');
    expect(screen.getByText(/Reset clears/).textContent).toBe(
      "Reset clears all Quorvane data on this device (the session and every cached file) and starts fresh. Your workspaces stay safe on the server. This can't be undone.",
    );
    fireEvent.click(button('Cancel'));
    expect(screen.queryByText(/Reset clears/)).toBeNull();
    expect(button('Reset this device')).toBeTruthy();
  });

  it.each([
    ['Escape', (cancel: HTMLElement) => fireEvent.keyDown(cancel, { key: 'Escape' })],
    ['Cancel', (cancel: HTMLElement) => fireEvent.click(cancel)],
  ])('the reset question takes the keyboard focus to Cancel; %s closes it and gives the focus back', (_, close) => {
    render(<EncryptedWorkspaceScreen state={state('error', 'x')} workspaceName="W" />);
    fireEvent.click(button('Reset this device'));
    expect(document.activeElement).toBe(button('Cancel'));
    close(button('Cancel'));
    expect(screen.queryByText(/Reset clears/)).toBeNull();
    expect(document.activeElement).toBe(button('Reset this device'));
  });

  it('"Reset this device" wipes every local key and loads "/", with every button disabled meanwhile', async () => {
    localStorage.setItem('qv:e2ee:wspin:w', 'pin');
    localStorage.setItem('qv-sync-folder', '/home/u/Q');
    localStorage.setItem('other', 'kept');
    const reload = vi.fn();
    render(<EncryptedWorkspaceScreen state={state('error', 'x')} workspaceName="W" reload={reload} />);
    fireEvent.click(button('Reset this device'));
    fireEvent.click(within(screen.getByText(/Reset clears/).parentElement!).getByRole('button', { name: 'Reset this device' }));
    expect(button('Resetting…').disabled).toBe(true);
    expect(button('Cancel').disabled).toBe(true);
    await waitFor(() => expect(reload).toHaveBeenCalledOnce());
    expect(Object.keys(localStorage)).toEqual(['other']);
  });
});

describe('settings pages against the service', () => {
  const service = useKeyService();
  let n = 0;
  afterEach(() => {
    setKeyServiceApi(null);
    setServiceFetch(null);
    setApiToken(null);
  });

  function signIn(p: TestPerson) {
    setKeyServiceApi(p.api);
    setServiceFetch(nodeHttpFetch);
    setApiBase(service.svc.url);
    setApiToken(service.svc.createSession(p.userId));
  }
  const inRouter = (node: React.ReactNode) => render(<MemoryRouter>{node}</MemoryRouter>);

  async function withIdentity(name: string, passphrase = 'first passphrase') {
    const p = service.person(`${name}${n++}@example.com`);
    setKeyServiceApi(p.api);
    const created = await createIdentity(p.userId, passphrase, null);
    return { ...p, ...created };
  }

  it('Encryption access: rows, codes and buttons by state; Grant and Revoke reach the service', async () => {
    const other = await withIdentity('other');
    const noKeys = service.person(`nokeys${n++}@example.com`);
    await wipeDeviceStore();
    const admin = await withIdentity('admin');
    const ws = service.svc.addWorkspace(admin.userId, 'W');
    ws.members.add(other.userId);
    ws.members.add(noKeys.userId);
    service.svc.users.get(admin.userId)!.name = 'Ada';
    service.svc.users.get(other.userId)!.name = 'Oli';
    service.svc.users.get(noKeys.userId)!.name = 'Nia';
    // Manual approval, so opening the page grants nobody by itself.
    keysState(service.svc).autoGrant.set(ws.id, false);
    signIn(admin);

    inRouter(<KeyAdministrationPage workspaceId={ws.id} selfUserId={admin.userId} />);
    const row = (userId: string) => document.querySelector(`[data-member="${userId}"]`) as HTMLElement;
    await waitFor(() => expect(row(other.userId)).toBeTruthy(), { timeout: 10_000 });
    expect((screen.getByLabelText('Require manual approval for everyone') as HTMLInputElement).checked).toBe(true);
    expect(screen.getByRole('link', { name: 'Security' }).getAttribute('href')).toBe('/settings/security');

    await waitFor(() => expect(within(row(admin.userId)).getByText('Has access')).toBeTruthy());
    expect(row(admin.userId).textContent).toContain('Ada · you');
    expect(within(row(admin.userId)).queryByRole('button')).toBeNull();
    const code = await identityCode(publicIdentity(other.identity));
    await waitFor(() => expect(within(row(other.userId)).getByText(code)).toBeTruthy());
    expect(within(row(other.userId)).getByText('No access')).toBeTruthy();
    expect(within(row(noKeys.userId)).getByText('No identity yet')).toBeTruthy();
    expect(within(row(noKeys.userId)).queryByRole('button')).toBeNull();

    fireEvent.click(within(row(other.userId)).getByRole('button', { name: 'Grant' }));
    await waitFor(() => expect(within(row(other.userId)).getByText('Has access')).toBeTruthy());
    expect(keysState(service.svc).grants.get(ws.id)?.has(other.userId)).toBe(true);

    fireEvent.click(within(row(other.userId)).getByRole('button', { name: 'Revoke' }));
    await waitFor(() => expect(within(row(other.userId)).getByText('No access')).toBeTruthy());
    expect(keysState(service.svc).grants.get(ws.id)?.has(other.userId)).toBe(false);

    fireEvent.click(screen.getByLabelText('Require manual approval for everyone'));
    await waitFor(() => expect(keysState(service.svc).autoGrant.get(ws.id)).toBe(true));
    await waitFor(() => expect((screen.getByLabelText('Require manual approval for everyone') as HTMLInputElement).checked).toBe(false));
  });

  it('Encryption access: members see who manages it; an admin without the key is told to wait', async () => {
    const owner = await withIdentity('owner');
    await wipeDeviceStore();
    const member = await withIdentity('member');
    const ws = service.svc.addWorkspace(owner.userId, 'W');
    ws.members.add(member.userId);
    signIn(member);
    inRouter(<KeyAdministrationPage workspaceId={ws.id} selfUserId={member.userId} />);
    await waitFor(() => expect(screen.getByText(ADMINS_ONLY)).toBeTruthy());
    cleanup();

    // Made an admin of a workspace whose key exists but was never granted to them.
    keysState(service.svc).minted.add(ws.id);
    ws.ownerId = member.userId;
    inRouter(<KeyAdministrationPage workspaceId={ws.id} selfUserId={member.userId} />);
    await waitFor(() => expect(screen.getByText(NOT_GRANTED_YET)).toBeTruthy(), { timeout: 10_000 });
    expect(screen.queryByRole('list')).toBeNull();
  });

  it('Encryption settings: code, passphrase change rules, a new recovery key, and the auto-lock choice', async () => {
    const me = await withIdentity('settings');
    signIn(me);
    const onChangeRelock = vi.fn();
    inRouter(<EncryptionSettings userId={me.userId} relockMinutes={7} onChangeRelock={onChangeRelock} />);
    const code = await identityCode(publicIdentity(me.identity));
    await waitFor(() => expect(screen.getByTestId('verification-code').textContent).toBe(code));
    expect(screen.getByRole('link', { name: 'Account → Encryption access' })).toBeTruthy();

    // A stored value that is no choice shows as "Never"; choosing sends the minutes.
    const select = screen.getByLabelText('Auto-lock after inactivity') as HTMLSelectElement;
    expect(select.selectedOptions[0].textContent).toBe('Never');
    expect([...select.options].map((o) => o.textContent)).toEqual(['Never', 'After 15 minutes', 'After 1 hour', 'After 8 hours']);
    fireEvent.change(select, { target: { value: '60' } });
    expect(onChangeRelock).toHaveBeenCalledWith(60);

    const change = within(screen.getByRole('form', { name: 'Change passphrase' }));
    const submit = change.getByRole('button', { name: 'Change passphrase' }) as HTMLButtonElement;
    const fill = (current: string, next: string, confirm: string) => {
      fireEvent.change(change.getByLabelText('Current passphrase'), { target: { value: current } });
      fireEvent.change(change.getByLabelText('New passphrase'), { target: { value: next } });
      fireEvent.change(change.getByLabelText('Confirm new passphrase'), { target: { value: confirm } });
    };
    expect(submit.disabled).toBe(true);
    fill('first passphrase', 'second passphrase', 'different');
    fireEvent.click(submit);
    expect(change.getByRole('alert').textContent).toBe('New passphrases do not match.');
    fill('first passphrase', 'short', 'short');
    fireEvent.click(submit);
    expect(change.getByRole('alert').textContent).toBe('Passphrase must be at least 8 characters.');
    fill('wrong passphrase', 'second passphrase', 'second passphrase');
    fireEvent.click(submit);
    await waitFor(() => expect(change.getByRole('alert').textContent).toBe('Current passphrase is incorrect.'), { timeout: 10_000 });
    fill('first passphrase', 'second passphrase', 'second passphrase');
    fireEvent.click(submit);
    await waitFor(() => expect(change.getByText('Passphrase changed.')).toBeTruthy(), { timeout: 10_000 });
    expect((change.getByLabelText('Current passphrase') as HTMLInputElement).value).toBe('');

    const recovery = within(screen.getByRole('form', { name: 'Recovery key' }));
    const regenerate = recovery.getByRole('button', { name: 'Regenerate recovery key' }) as HTMLButtonElement;
    expect(regenerate.disabled).toBe(true);
    fireEvent.change(recovery.getByLabelText('Current passphrase'), { target: { value: 'second passphrase' } });
    const before = keysState(service.svc).identities.get(me.userId)!.recoveryWrappedSecret;
    fireEvent.click(regenerate);
    await waitFor(() => expect(screen.getByText('Save your new recovery key. Shown once; the old one no longer works.')).toBeTruthy(), { timeout: 10_000 });
    expect(keysState(service.svc).identities.get(me.userId)!.recoveryWrappedSecret).not.toBe(before);
    expect(screen.getByTestId('recovery-key').textContent).toMatch(/^[A-Za-z0-9+/]{43}=$/);
    fireEvent.click(button("I've saved it"));
    expect(screen.getByRole('button', { name: 'Regenerate recovery key' })).toBeTruthy();
  });
});
