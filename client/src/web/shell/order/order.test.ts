// @vitest-environment happy-dom
import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  addAppGroup,
  groupApps,
  moveAppToGroup,
  normalizeAppGroups,
  orderAppGroups,
  readAppGroups,
  readAppHidden,
  readAppOrder,
  removeAppGroup,
  renameAppGroup,
  setAppGroupApps,
  setAppGroupCollapsed,
  setAppGroups,
  setAppHidden,
  setAppOrder,
  sortAppsByOrder,
  type AppGroup,
} from './appOrder.ts';
import {
  orderById,
  readHiddenWorkspaces,
  readWorkspaceOrder,
  setHiddenWorkspaces,
  setWorkspaceOrder,
  visibleWorkspaces,
  workspaceOrderFrom,
} from './workspaceOrder.ts';

afterEach(() => localStorage.clear());

const ws = (...ids: string[]) => ids.map((id) => ({ id }));
const ids = (items: { id: string }[]) => items.map((i) => i.id);

function countEvents(name: string) {
  const seen = vi.fn();
  window.addEventListener(name, seen);
  return { seen, stop: () => window.removeEventListener(name, seen) };
}

describe('workspace order', () => {
  test.each([
    [['a', 'b', 'c'], ['c', 'a'], ['c', 'a', 'b']],
    [['a', 'b', 'c'], [], ['a', 'b', 'c']],
    [['a', 'b', 'c', 'd'], ['d', 'x'], ['d', 'a', 'b', 'c']],
    [['a', 'b'], ['b', 'b', 'a'], ['b', 'a']],
  ])('orderById %j by %j', (items, order, expected) => {
    expect(ids(orderById(ws(...items), order))).toEqual(expected);
  });

  test('visibleWorkspaces drops hidden ids unless asked to include them', () => {
    const items = ws('a', 'b', 'c');
    expect(ids(visibleWorkspaces(items, { order: ['c'], hidden: ['b'] }))).toEqual(['c', 'a']);
    expect(ids(visibleWorkspaces(items, { order: ['c'], hidden: ['b'], includeHidden: true }))).toEqual(['c', 'a', 'b']);
  });

  test('the account order is adopted and announced; reading without one has no side effects', () => {
    const events = countEvents('qv:order-change');
    localStorage.setItem('qv-workspace-order', '["a"]');
    expect(workspaceOrderFrom({ workspaceOrder: ['b', 'a'] })).toEqual(['b', 'a']);
    expect(localStorage.getItem('qv-workspace-order')).toBe('["a"]');
    expect(events.seen).not.toHaveBeenCalled();

    expect(readWorkspaceOrder({ workspaceOrder: ['b', 'a'] })).toEqual(['b', 'a']);
    expect(localStorage.getItem('qv-workspace-order')).toBe('["b","a"]');
    expect(events.seen).toHaveBeenCalledTimes(1);
    expect(readWorkspaceOrder({ workspaceOrder: 'nope' })).toEqual(['b', 'a']);
    expect(readWorkspaceOrder()).toEqual(['b', 'a']);
    expect(events.seen).toHaveBeenCalledTimes(1);

    expect(readHiddenWorkspaces({ hiddenWorkspaces: ['x'] })).toEqual(['x']);
    expect(events.seen).toHaveBeenCalledTimes(1);
    setWorkspaceOrder(['c']);
    setHiddenWorkspaces([]);
    expect(events.seen).toHaveBeenCalledTimes(3);
    expect([readWorkspaceOrder(), readHiddenWorkspaces()]).toEqual([['c'], []]);
    events.stop();
  });

  test.each(['not json', '{"a":1}', '[1,2]'])('a stored order of %j reads as empty', (text) => {
    localStorage.setItem('qv-workspace-order', text);
    expect(readWorkspaceOrder()).toEqual([]);
  });
});

describe('app order, hidden apps and groups in storage', () => {
  test('setters replace one workspace entry, fire, and return the whole object', () => {
    const events = countEvents('qv:app-order-change');
    setAppOrder('w1', ['b', 'a']);
    expect(setAppOrder('w2', ['z'])).toEqual({ w1: ['b', 'a'], w2: ['z'] });
    setAppHidden('w1', 'x', true);
    setAppHidden('w1', 'x', true);
    expect(setAppHidden('w1', 'y', true)).toEqual({ w1: ['x', 'y'] });
    expect(setAppHidden('w1', 'x', false)).toEqual({ w1: ['y'] });
    setAppGroups('w1', [{ id: 'g1', name: '  Tools  ', apps: ['a', 'a'] }]);
    expect(events.seen).toHaveBeenCalledTimes(7);
    expect(readAppOrder(null, 'w1')).toEqual(['b', 'a']);
    expect(readAppHidden(null, 'w1')).toEqual(['y']);
    expect(readAppGroups(null, 'w1')).toEqual([{ id: 'g1', name: 'Tools', apps: ['a'] }]);
    expect(readAppOrder(null, 'nope')).toEqual([]);
    events.stop();
  });

  test('the account values are adopted without an event, only when they differ and are of the right shape', () => {
    const events = countEvents('qv:app-order-change');
    setAppOrder('w1', ['a']);
    events.seen.mockClear();
    const setItem = vi.spyOn(localStorage, 'setItem');
    expect(readAppOrder({ appOrder: { w1: ['c', 'b'] } }, 'w1')).toEqual(['c', 'b']);
    expect(readAppOrder({ appOrder: { w1: ['c', 'b'] } }, 'w1')).toEqual(['c', 'b']);
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(readAppOrder({ appOrder: { w1: [1] } }, 'w1')).toEqual(['c', 'b']);
    expect(readAppGroups({ appGroups: { w1: [{ id: 'g', name: 'x', apps: ['a', 3] }, 'junk'] } }, 'w1')).toEqual([
      { id: 'g', name: 'x', apps: ['a'] },
    ]);
    expect(events.seen).not.toHaveBeenCalled();
    setItem.mockRestore();
    events.stop();
  });
});

describe('group edits', () => {
  const base: AppGroup[] = [
    { id: 'g1', name: 'One', apps: ['a', 'b'] },
    { id: 'g2', name: 'Two', apps: ['c'] },
  ];

  test.each([
    ['   ', 'New group'],
    ['  Design \t tools \n', 'Design tools'],
    ['x'.repeat(60), 'x'.repeat(40)],
  ])('a group named %j is named %j', (name, expected) => {
    const [group] = addAppGroup([], name, ['a', 'a', 'b']);
    expect(group.name).toBe(expected);
    expect(group.apps).toEqual(['a', 'b']);
    expect(group.id).toMatch(/^g[0-9a-z]{8}$/);
  });

  test('normalizeAppGroups drops broken and repeated entries', () => {
    expect(normalizeAppGroups('x')).toEqual([]);
    expect(
      normalizeAppGroups([
        null,
        { id: '', name: 'no id' },
        { id: 'g1', name: 'A', apps: ['a', 'a', 5], collapsed: 1 },
        { id: 'g1', name: 'again' },
        { id: 'g2' },
        { id: 'g3', name: ' ', collapsed: false },
      ]),
    ).toEqual([
      { id: 'g1', name: 'A', apps: ['a'], collapsed: true },
      { id: 'g3', name: 'New group', apps: [] },
    ]);
  });

  test('rename, collapse, order, remove', () => {
    expect(renameAppGroup(base, 'g2', '  Deux ')[1].name).toBe('Deux');
    const folded = setAppGroupCollapsed(base, 'g1', true);
    expect(folded[0]).toEqual({ id: 'g1', name: 'One', apps: ['a', 'b'], collapsed: true });
    expect('collapsed' in setAppGroupCollapsed(folded, 'g1', false)[0]).toBe(false);
    expect(orderAppGroups(base, ['g2']).map((g) => g.id)).toEqual(['g2', 'g1']);
    expect(removeAppGroup(base, 'g1')).toEqual([base[1]]);
    expect(base[0].apps).toEqual(['a', 'b']);
  });

  test.each([
    ['c', 'g1', 0, [['c', 'a', 'b'], []]],
    ['c', 'g1', 99, [['a', 'b', 'c'], []]],
    ['c', 'g1', -3, [['c', 'a', 'b'], []]],
    ['c', 'g1', undefined, [['a', 'b', 'c'], []]],
    ['a', null, undefined, [['b'], ['c']]],
    ['a', 'g2', 0, [['b'], ['a', 'c']]],
  ] as const)('moveAppToGroup %s to %s at %s', (name, target, index, expected) => {
    expect(moveAppToGroup(base, name, target, index).map((g) => g.apps)).toEqual(expected);
  });

  test('setAppGroupApps takes the names away from every other group', () => {
    expect(setAppGroupApps(base, 'g2', ['a', 'c', 'a']).map((g) => g.apps)).toEqual([['b'], ['a', 'c']]);
  });
});

describe('sorting and grouping apps', () => {
  const apps = [
    { name: 'zeta', displayName: 'Alpha' },
    { name: 'beta' },
    { name: 'gamma', displayName: 'delta' },
    { name: 'omega' },
  ];

  test('listed names first in list order, the rest by display name', () => {
    expect(sortAppsByOrder(apps, ['omega', 'missing', 'beta']).map((a) => a.name)).toEqual(['omega', 'beta', 'zeta', 'gamma']);
  });

  test('an app in two groups shows under the first; removing a group returns its apps sorted', () => {
    const groups: AppGroup[] = [
      { id: 'g1', name: 'One', apps: ['beta', 'nope'] },
      { id: 'g2', name: 'Two', apps: ['beta', 'omega'] },
    ];
    const sort = (rest: typeof apps) => sortAppsByOrder(rest, ['gamma']);
    const grouped = groupApps(apps, groups, sort);
    expect(grouped.sections.map((s) => [s.group.id, s.apps.map((a) => a.name)])).toEqual([
      ['g1', ['beta']],
      ['g2', ['omega']],
    ]);
    expect(grouped.loose.map((a) => a.name)).toEqual(['gamma', 'zeta']);
    const after = groupApps(apps, removeAppGroup(groups, 'g2'), sort);
    expect(after.loose.map((a) => a.name)).toEqual(['gamma', 'zeta', 'omega']);
  });
});
