import { describe, expect, test } from 'vitest';
import { cachedScopes, ensureScopes, onScopesChanged, refreshScopes, useScopesApi, type ScopeLock } from './scope-cache.ts';

const lock = (scopeId: string): ScopeLock => ({ scopeId, locked: true, members: ['u1'] });

function scriptedApi(answers: (ScopeLock[] | Error)[]) {
  let calls = 0;
  useScopesApi({
    getScopes: async () => {
      const answer = answers[Math.min(calls++, answers.length - 1)];
      if (answer instanceof Error) throw answer;
      return { scopes: answer };
    },
    setScope: async () => ({}),
    relabelFiles: async () => ({}),
  });
  return () => calls;
}

describe('the scope-lock cache', () => {
  test('a first failure means no locks; a later success narrows; a later failure keeps it', async () => {
    scriptedApi([new Error('down'), [lock('a')], new Error('down')]);
    let heard = 0;
    const stop = onScopesChanged('w1', () => heard++);
    await ensureScopes('w1');
    expect(cachedScopes('w1')).toEqual([]);
    await refreshScopes('w1');
    expect(cachedScopes('w1')).toEqual([lock('a')]);
    await refreshScopes('w1');
    expect(cachedScopes('w1')).toEqual([lock('a')]);
    expect(heard).toBe(3);
    stop();
    await refreshScopes('w1');
    expect(heard).toBe(3);
  });

  test('ensure joins the request in flight; refreshes during one share a single follow-up', async () => {
    const calls = scriptedApi([[lock('a')]]);
    const first = ensureScopes('w2');
    const joined = ensureScopes('w2');
    const r1 = refreshScopes('w2');
    const r2 = refreshScopes('w2');
    expect(r1).toBe(r2);
    await Promise.all([first, joined, r1, r2]);
    expect(calls()).toBe(2);
    await ensureScopes('w2');
    expect(calls()).toBe(2);
  });
});
