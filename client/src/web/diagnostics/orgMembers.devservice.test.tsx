// @vitest-environment happy-dom
// The harness page's member list against a devservice: the rows as the key
// roster reports them, granting everyone waiting, revoking one member, and
// the texts when either fails.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { keysState } from '../../../../devservice/src/routes/keys.ts';
import { setApiBase, setApiToken, setServiceFetch } from '../../shared/api/request.ts';
import { createIdentity } from '../../shared/crypto/identity-envelope.ts';
import { publicIdentity } from '../../shared/crypto/identity.ts';
import { setKeyServiceApi } from '../../shared/crypto/service.ts';
import { nodeHttpFetch, useKeyService, wipeDeviceStore, type TestPerson } from '../../shared/crypto/test-helpers.ts';
import { EncryptionTestPage } from './EncryptionTestPage.tsx';
import { IDENTITY_LOCKED } from './OrgMembersPanel.tsx';

describe('members in this org', () => {
  const service = useKeyService();
  let n = 0;
  afterEach(() => {
    cleanup();
    setKeyServiceApi(null);
    setServiceFetch(null);
    setApiToken(null);
  });

  async function withIdentity(name: string) {
    const p = service.person(`${name}${n++}@example.com`);
    setKeyServiceApi(p.api);
    const created = await createIdentity(p.userId, 'a passphrase', null);
    service.svc.users.get(p.userId)!.name = name;
    return { ...p, ...created };
  }

  /** An owner holding the minted key, two members with identities but no grant, and one without an identity. */
  async function workspaceWithWaitingMembers() {
    const oli = await withIdentity('Oli');
    const pia = await withIdentity('Pia');
    const nia = service.person(`nia${n++}@example.com`);
    service.svc.users.get(nia.userId)!.name = 'Nia';
    await wipeDeviceStore();
    const ada = await withIdentity('Ada');
    const ws = service.svc.addWorkspace(ada.userId, 'W');
    for (const m of [oli, pia, nia]) ws.members.add(m.userId);
    keysState(service.svc).autoGrant.set(ws.id, false);
    return { ws, ada, oli, pia, nia };
  }

  function openPage(ws: { id: string }, me: TestPerson) {
    setKeyServiceApi(me.api);
    setServiceFetch(nodeHttpFetch);
    setApiBase(service.svc.url);
    setApiToken(service.svc.createSession(me.userId));
    render(<EncryptionTestPage workspace={{ id: ws.id }} currentUser={{ id: me.userId, name: 'Ada' }} desktopAuth={null} />);
  }

  const row = (userId: string) => document.querySelector(`[data-member="${userId}"]`) as HTMLElement;
  const members = () => within(screen.getByRole('region', { name: 'Members in this org' }));

  it('lists the roster, grants everyone waiting, revokes one, and refreshes', async () => {
    const { ws, ada, oli, pia, nia } = await workspaceWithWaitingMembers();
    openPage(ws, ada);
    await waitFor(() => expect(row(nia.userId)).toBeTruthy(), { timeout: 10_000 });

    expect(row(ada.userId).textContent).toContain('has key · you');
    expect(within(row(ada.userId)).queryByRole('button')).toBeNull();
    expect(within(row(oli.userId)).getByText(publicIdentity(oli.identity).boxPublicKey.slice(0, 8))).toBeTruthy();
    expect(within(row(oli.userId)).getByText('no key')).toBeTruthy();
    expect(within(row(nia.userId)).getByText('no identity yet')).toBeTruthy();
    expect(within(row(nia.userId)).getByText('no key')).toBeTruthy();
    expect(within(row(oli.userId)).queryByRole('button')).toBeNull();
    expect(members().getByText(/^A member who just joined/).textContent).toBe(
      'A member who just joined or re-keyed (forgot passphrase) shows "no key" until an owner/admin grants them. Granting wraps the org key to their published key; they open it with their own passphrase.',
    );

    fireEvent.click(members().getByRole('button', { name: 'Grant access (2 pending)' }));
    await waitFor(() => expect(within(row(pia.userId)).getByText('has key')).toBeTruthy(), { timeout: 10_000 });
    expect(within(row(oli.userId)).getByText('has key')).toBeTruthy();
    const grants = keysState(service.svc).grants.get(ws.id)!;
    expect([grants.has(oli.userId), grants.has(pia.userId), grants.has(nia.userId)]).toEqual([true, true, false]);
    expect((members().getByRole('button', { name: 'Grant access' }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(within(row(oli.userId)).getByRole('button', { name: 'Revoke' }));
    await waitFor(() => expect(within(row(oli.userId)).getByText('no key')).toBeTruthy(), { timeout: 10_000 });
    expect(grants.has(oli.userId)).toBe(false);
    expect(members().getByRole('button', { name: 'Grant access (1 pending)' })).toBeTruthy();

    const late = await withIdentity('Lee');
    setKeyServiceApi(ada.api);
    ws.members.add(late.userId);
    fireEvent.click(members().getByRole('button', { name: 'refresh' }));
    await waitFor(() => expect(row(late.userId)).toBeTruthy(), { timeout: 10_000 });
    expect(members().getByRole('button', { name: 'Grant access (2 pending)' })).toBeTruthy();
  });

  it('a locked identity stops the grant; a refused revoke shows the service\'s text', async () => {
    const { ws, ada, oli, pia } = await workspaceWithWaitingMembers();
    openPage(ws, ada);
    await screen.findByRole('button', { name: 'Grant access (2 pending)' }, { timeout: 10_000 });
    // Another admin's grant, seen on refresh.
    keysState(service.svc).grants.get(ws.id)!.set(oli.userId, 'sealed elsewhere');
    fireEvent.click(members().getByRole('button', { name: 'refresh' }));
    const grant = await members().findByRole('button', { name: 'Grant access (1 pending)' }, { timeout: 10_000 });
    await wipeDeviceStore();
    fireEvent.click(grant);
    expect((await members().findByRole('alert')).textContent).toBe(IDENTITY_LOCKED);
    expect(keysState(service.svc).grants.get(ws.id)?.has(pia.userId)).toBe(false);

    // No longer an admin: the service refuses the revoke and keeps the grant.
    ws.ownerId = oli.userId;
    fireEvent.click(within(row(oli.userId)).getByRole('button', { name: 'Revoke' }));
    await waitFor(() => expect(members().getByRole('alert').textContent).toContain('Only an admin of this workspace can do that'), { timeout: 10_000 });
    expect(within(row(oli.userId)).getByRole('button', { name: 'Revoke' })).toBeTruthy();
    expect(keysState(service.svc).grants.get(ws.id)?.has(oli.userId)).toBe(true);
  });
});
