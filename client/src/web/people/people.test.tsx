// @vitest-environment happy-dom
// The People page and its agent seats, against a scripted service.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { decodeAgentCredential } from '../../shared/agents/agent-credential.ts';
import { openWorkspaceKeyGrant } from '../../shared/crypto/grants.ts';
import { generateIdentity } from '../../shared/crypto/identity.ts';
import { randomKey } from '../../shared/crypto/primitives.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { AgentSeatsPanel, type SeatsApi } from './AgentSeatsPanel.tsx';
import { PeoplePage, type AppSight } from './PeoplePage.tsx';
import { mayManage, type PeopleApi, type Person } from './peopleRules.ts';
import { useConfirm } from './useConfirm.tsx';

beforeAll(() => initCrypto());
afterEach(cleanup);

const reply = (status: number, body: unknown = {}) => new Response(JSON.stringify(body), { status });
const me: Person = { key: 'u1', email: 'me@example.com', name: 'Me', role: 'owner', pending: false, self: true, userId: 'u1' };
const ann: Person = { key: 'u2', email: 'ann@example.com', name: 'Ann', role: 'member', pending: false, self: false, userId: 'u2' };
const bob: Person = { key: 'invitation:1', email: 'bob@example.com', name: null, role: 'member', pending: true, self: false };

function peopleApi(people: Person[]) {
  return {
    getPeople: vi.fn(async (_id: string) => ({ people: [...people] })),
    putPerson: vi.fn(async (_id: string, _email: string, _fields: { role: string }) => reply(200)),
    inviteToWorkspace: vi.fn(async (_id: string, _email: string, _role: string) => reply(200)),
    removePerson: vi.fn(async (_id: string, _email: string) => reply(200)),
  };
}

const yes = async () => true;

function page(props: Partial<Parameters<typeof PeoplePage>[0]> & { api: PeopleApi }) {
  return render(
    <PeoplePage
      workspace={{ id: 'w1', name: 'Team', role: 'owner' }} userId="u1" hasKey apps={[]}
      grantInvitee={async () => true} confirm={yes} {...props}
    />,
  );
}

describe('the role table', () => {
  it.each([
    ['owner', ann, true], ['admin', ann, true], ['member', ann, false],
    ['admin', { ...me, self: false, userId: 'x' }, false], ['admin', { ...ann, self: true }, false], ['owner', bob, true],
  ] as const)('a viewer who is %s manages row %#: %s', (role, person, expected) => expect(mayManage(role, person as Person)).toBe(expected));
});

describe('People', () => {
  it('lists members and invitations, with what each sees of the apps', async () => {
    const apps: AppSight[] = [
      { name: 'log', label: 'Log', locked: false, canSee: () => true },
      { name: 'pay', label: 'Pay', locked: true, canSee: (id) => id === 'u2' },
    ];
    page({ api: peopleApi([me, ann, bob]), apps });
    const rows = await screen.findAllByRole('listitem');
    expect(rows.map((r) => r.textContent)).toEqual([
      expect.stringMatching(/^MMe\(you\)me@example.com.*Log.*admin, billing$/),
      expect.stringMatching(/^AAnnann@example.com.*All 2 apps.*memberEditRemove$/),
      expect.stringMatching(/^Bbob@example.comPending.*Log.*memberEditCancel invitation$/),
    ]);
    expect(screen.getByText('2 in Team')).toBeTruthy();
    expect(screen.getByText(/Everyone here can see Log, and everything in/).textContent).toContain('The locked apps list who has them.');
  });

  it('adding a new e-mail: 404, invitation, put again, grant; a bad address is not accepted', async () => {
    const api = peopleApi([me]);
    api.putPerson.mockResolvedValueOnce(reply(404, { error: 'Not a member' }));
    const grantInvitee = vi.fn(async () => true);
    page({ api, grantInvitee });
    fireEvent.click(await screen.findByText('Add person'));
    const email = screen.getByPlaceholderText('name@example.com');
    for (const bad of ['a@b', '@b.c', 'a@.c', 'ab.c']) {
      fireEvent.change(email, { target: { value: bad } });
      expect((screen.getByText('Invite') as HTMLButtonElement).disabled, bad).toBe(true);
    }
    fireEvent.change(email, { target: { value: ' new@example.com ' } });
    fireEvent.click(screen.getByText('admin'));
    expect(screen.getByText('Can change the workspace, its people and its keys')).toBeTruthy();
    fireEvent.click(screen.getByText('Invite'));
    await waitFor(() => expect(grantInvitee).toHaveBeenCalledWith('new@example.com'));
    expect(api.putPerson.mock.calls).toEqual([['w1', 'new@example.com', { role: 'admin' }], ['w1', 'new@example.com', { role: 'admin' }]]);
    expect(api.inviteToWorkspace).toHaveBeenCalledWith('w1', 'new@example.com', 'admin');
    await waitFor(() => expect(screen.queryByText('Invite')).toBeNull());
  });

  it('an existing member changes role by the first put, with no invitation; a refusal (the owner) is shown', async () => {
    const api = peopleApi([me, ann]);
    page({ api });
    fireEvent.click(await screen.findByText('Add person'));
    fireEvent.change(screen.getByPlaceholderText('name@example.com'), { target: { value: 'ann@example.com' } });
    fireEvent.click(screen.getByText('Invite'));
    await waitFor(() => expect(api.putPerson).toHaveBeenCalledTimes(1));
    expect(api.inviteToWorkspace).not.toHaveBeenCalled();

    api.putPerson.mockResolvedValueOnce(reply(400, { error: 'The owner’s role can’t be changed.' }));
    fireEvent.click(await screen.findByText('Add person'));
    fireEvent.change(screen.getByPlaceholderText('name@example.com'), { target: { value: 'me@example.com' } });
    fireEvent.click(screen.getByText('Invite'));
    expect((await screen.findByRole('alert')).textContent).toBe('The owner’s role can’t be changed.');
  });

  it('removing asks first, then drops the row; a failure keeps it and shows the service’s error', async () => {
    const confirm = vi.fn(async (_request: { title: string }) => true);
    const api = peopleApi([me, ann, bob]);
    page({ api, confirm });
    const annRow = (await screen.findAllByRole('listitem'))[1];
    fireEvent.click(within(annRow).getByText('Remove'));
    await waitFor(() => expect(screen.getAllByRole('listitem')).toHaveLength(2));
    expect(confirm.mock.calls[0][0]).toMatchObject({ title: 'Remove from the workspace?', confirmLabel: 'Remove', tone: 'danger' });
    api.removePerson.mockResolvedValueOnce(reply(500, { error: 'nope' }));
    fireEvent.click(screen.getByText('Cancel invitation'));
    expect((await screen.findByRole('alert')).textContent).toBe('nope');
    expect(confirm.mock.calls[1][0]).toMatchObject({ title: 'Cancel the invitation?', confirmLabel: 'Cancel invitation' });
    expect(screen.getAllByRole('listitem')).toHaveLength(2);
  });

  it('without the key: the locked notice and no list; for a member: no controls and the admin line', async () => {
    const api = peopleApi([me]);
    page({ api, hasKey: false });
    expect(screen.getByText('This workspace’s key hasn’t been unlocked on this device yet, so its people can’t be shown.')).toBeTruthy();
    expect(api.getPeople).not.toHaveBeenCalled();
    cleanup();
    page({ api: peopleApi([{ ...me, role: 'member' }, ann]), workspace: { id: 'w1', name: 'Team', role: 'member' } });
    await screen.findAllByRole('listitem');
    expect(screen.queryByText('Add person')).toBeNull();
    expect(screen.queryByText('Edit')).toBeNull();
    expect(screen.getByText('An admin invites people and sets who sees each app.')).toBeTruthy();
  });
});

describe('Agent seats', () => {
  function seatsApi(overrides: Partial<SeatsApi> = {}) {
    const grants: { userId: string; wrappedKey: string }[][] = [];
    const api = {
      listAgentSeats: vi.fn(async () => ({ seats: [] as any[] })),
      createAgentSeat: vi.fn(async (_id: string, fields: any) => ({
        seat: { id: 's1', name: fields.name, userId: 'agent_1', workspaceId: 'w1', tokenPrefix: 'qva_abcdefgh', lastUsedAt: null, hasKey: false },
        token: 'qva_secret-token',
      })),
      revokeAgentSeat: vi.fn(async () => ({ ok: true })),
      listWorkspaceKeys: vi.fn(async () => ({ participants: [] as any[] })),
      putWorkspaceKeyGrants: vi.fn(async (_id: string, g: any) => { grants.push(g); return { stored: 1 }; }),
      ...overrides,
    };
    return { api, grants };
  }

  it('creates a seat: keys made here, the credential shown once, the key granted, the file downloaded', async () => {
    const owner = generateIdentity();
    const key = randomKey();
    const { api, grants } = seatsApi();
    const download = vi.fn();
    render(
      <AgentSeatsPanel
        workspace={{ id: 'w1', name: 'Team Notes' }} userId="u1" isAdmin api={api} serviceUrl="https://svc.test/"
        keys={{ identity: async () => owner, workspaceKey: async () => key }} confirm={yes} download={download} copy={async () => {}}
      />,
    );
    fireEvent.click(screen.getByText('Add agent seat'));
    fireEvent.change(screen.getByPlaceholderText('Claude on the laptop'), { target: { value: ' Claude on the laptop! ' } });
    fireEvent.click(screen.getByText('Create seat'));
    expect(await screen.findByText('“Claude on the laptop!” can now reach Team Notes')).toBeTruthy();
    await waitFor(() => expect(grants).toHaveLength(1));
    expect(screen.getByText('Nothing is saved yet. Done hides the credential for good.')).toBeTruthy();
    fireEvent.click(screen.getByText('Download the seat file'));
    const [fileName, text] = download.mock.calls[0];
    expect(fileName).toBe('quorvane-seat-team-notes-claude-on-the-laptop.md');
    const credential = /```\n(.+)\n```/.exec(text)![1];
    const cred = decodeAgentCredential(credential);
    expect([cred.api, cred.workspaceId, cred.token]).toEqual(['https://svc.test', 'w1', 'qva_secret-token']);
    // The grant opens with the seat's own keys, the ones inside the credential.
    expect(openWorkspaceKeyGrant(cred.identity, grants[0][0].wrappedKey, 'w1').wsKey).toEqual(key);
    expect(grants[0][0].userId).toBe('agent_1');
    expect(text).toContain(`--name team-notes-claude-on-the-laptop`);
    expect(screen.getByText('Download again')).toBeTruthy();
    fireEvent.click(screen.getByText('Set it up by hand instead'));
    expect(screen.getByText(credential)).toBeTruthy();
    fireEvent.click(screen.getByText('Done'));
    expect(screen.queryByText(credential)).toBeNull();
  });

  it('locked identity: the lock message and no request; a failed grant keeps the seat and says so', async () => {
    const { api } = seatsApi({ putWorkspaceKeyGrants: vi.fn(async () => { throw new Error('500: {"error":"down"}'); }) });
    const keys = { identity: vi.fn(async () => null as any), workspaceKey: async () => randomKey() };
    render(<AgentSeatsPanel workspace={{ id: 'w1', name: 'T' }} userId="u1" isAdmin api={api} serviceUrl="http://s" keys={keys} confirm={yes} />);
    fireEvent.click(screen.getByText('Add agent seat'));
    fireEvent.change(screen.getByPlaceholderText('Claude on the laptop'), { target: { value: 'A' } });
    fireEvent.click(screen.getByText('Create seat'));
    expect((await screen.findByRole('alert')).textContent).toBe('Your encryption identity is locked on this device. Unlock it, then try again.');
    expect(api.createAgentSeat).not.toHaveBeenCalled();
    keys.identity.mockResolvedValue(generateIdentity());
    fireEvent.click(screen.getByText('Create seat'));
    expect((await screen.findByRole('alert')).textContent).toBe(
      'The seat was made but could not be given the workspace key yet (down). Use “Grant key” on its row.',
    );
    expect(screen.getByText('“A” can now reach T')).toBeTruthy();
  });

  it('rows: grant key for a seat without it, revoke after asking; non-admins see no rows or buttons', async () => {
    const seat = { id: 's1', name: 'Bot', userId: 'agent_1', workspaceId: 'w1', tokenPrefix: 'qva_abcd', lastUsedAt: null, hasKey: false };
    const seatKeys = generateIdentity();
    const { api, grants } = seatsApi({
      listAgentSeats: vi.fn(async () => ({ seats: [seat] })),
      listWorkspaceKeys: vi.fn(async () => ({ participants: [{ userId: 'agent_1', boxPublicKey: btoa(String.fromCharCode(...seatKeys.box.publicKey)), signPublicKey: btoa(String.fromCharCode(...seatKeys.sign.publicKey)) }] })),
    });
    const confirm = vi.fn(async (_request: { title: string }) => true);
    const key = randomKey();
    render(
      <AgentSeatsPanel workspace={{ id: 'w1', name: 'T' }} userId="u1" isAdmin api={api} serviceUrl="http://s"
        keys={{ identity: async () => generateIdentity(), workspaceKey: async () => key }} confirm={confirm} />,
    );
    expect((await screen.findByText(/qva_abcd…/)).parentElement!.textContent).toBe('qva_abcd… · never used');
    fireEvent.click(screen.getByText('grant key'));
    await waitFor(() => expect(grants).toHaveLength(1));
    expect(openWorkspaceKeyGrant(seatKeys, grants[0][0].wrappedKey, 'w1').wsKey).toEqual(key);
    fireEvent.click(screen.getByLabelText('Revoke'));
    await waitFor(() => expect(api.revokeAgentSeat).toHaveBeenCalledWith('w1', 's1'));
    expect(confirm.mock.calls[0][0]).toMatchObject({ title: 'Revoke this agent seat?', confirmLabel: 'Revoke', tone: 'danger' });
    await waitFor(() => expect(screen.queryByText('Bot')).toBeNull());
    cleanup();
    render(<AgentSeatsPanel workspace={{ id: 'w1', name: 'T' }} userId="u1" isAdmin={false} api={api} serviceUrl="http://s" keys={{ identity: async () => null, workspaceKey: async () => null }} confirm={confirm} />);
    expect(screen.getByText('Agent seats')).toBeTruthy();
    expect(screen.queryByText('Add agent seat')).toBeNull();
    expect(screen.queryByText('Bot')).toBeNull();
  });
});

describe('asking first', () => {
  function Asker({ answers }: { answers: boolean[] }) {
    const { confirm, dialog } = useConfirm();
    return (
      <>
        <button onClick={() => void confirm({ title: 'Revoke this agent seat?', body: <b>Bot</b>, confirmLabel: 'Revoke', tone: 'danger' }).then((ok) => answers.push(ok))}>
          ask
        </button>
        {dialog}
      </>
    );
  }

  it.each([['Revoke', true], ['Cancel', false]] as const)('answering %s resolves %s and closes the dialog', async (label, expected) => {
    const answers: boolean[] = [];
    render(<Asker answers={answers} />);
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByText('ask'));
    const dialog = await screen.findByRole('dialog', { name: 'Revoke this agent seat?' });
    expect(dialog.textContent).toContain('Bot');
    fireEvent.click(within(dialog).getByText(label));
    await waitFor(() => expect(answers).toEqual([expected]));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
