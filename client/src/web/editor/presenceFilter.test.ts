// Presence is not signed: a collaborator's colours reach the editor's style
// attributes only when they are colours of the forms clients write.
import { describe, expect, it } from 'vitest';
import { Awareness } from 'y-protocols/awareness';
import * as Y from 'yjs';
import { isPresenceColor, peersOf, userColor, userColorLight } from '../sync/engine/presence.ts';
import { presenceForFile } from './presenceFilter.ts';

const HOSTILE = '#b91c1c;position:fixed;inset:0;z-index:99999;opacity:.85';

function remote(user: Record<string, unknown>, activeFile = 'notes/a.md') {
  const own = new Awareness(new Y.Doc());
  const peer = new Awareness(new Y.Doc());
  peer.setLocalState({ user, activeFile });
  own.getStates().set(peer.clientID, peer.getLocalState()!);
  return { own, peerId: peer.clientID };
}

describe('presence colours', () => {
  it.each([
    ['oklch(0.62 0.14 20)', true],
    ['oklch(0.62 0.14 359 / 0.3)', true],
    ['#c2410c', true],
    ['#c2410c33', true],
    ['#fff', true],
    [HOSTILE, false],
    ['oklch(0.62 0.14 20); background: url(https://e.com/x)', false],
    ['red', false],
    ['url(https://e.com/x)', false],
    ['#c2410c\n', false],
    [12, false],
  ])('%j is a presence colour: %s', (value, ok) => {
    expect(isPresenceColor(value)).toBe(ok);
  });

  it('replaces what is not a colour before the editor sees it, and keeps what is', () => {
    const { own, peerId } = remote({ id: 'bea', name: 'Bea', color: HOSTILE, colorLight: HOSTILE });
    const filtered = presenceForFile(own, 'notes/a.md', 'wire-a');
    const user = filtered.getStates().get(peerId)!.user as Record<string, unknown>;
    expect(user).toEqual({ id: 'bea', name: 'Bea', color: userColor('bea'), colorLight: userColorLight('bea') });

    const fine = remote({ id: 'cy', name: 'Cy', color: '#c2410c', colorLight: 'oklch(0.62 0.14 20 / 0.3)' });
    const kept = presenceForFile(fine.own, 'notes/a.md', 'wire-a').getStates().get(fine.peerId)!.user;
    expect(kept).toEqual({ id: 'cy', name: 'Cy', color: '#c2410c', colorLight: 'oklch(0.62 0.14 20 / 0.3)' });

    // A good colour with a bad light one keeps the colour; without an id the client id names the colour.
    const half = remote({ name: 'Di', color: '#123456', colorLight: 'x;y' });
    const halfUser = presenceForFile(half.own, 'notes/a.md', 'w').getStates().get(half.peerId)!.user as Record<string, unknown>;
    expect(halfUser.color).toBe('#123456');
    expect(halfUser.colorLight).toBe(userColorLight(String(half.peerId)));
  });

  it('gives the peer list the same colours', () => {
    const { own } = remote({ id: 'bea', name: 'Bea', color: HOSTILE });
    expect(peersOf(own).map((p) => p.user.color)).toEqual([userColor('bea')]);
  });
});
