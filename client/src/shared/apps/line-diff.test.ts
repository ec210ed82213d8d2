import { describe, expect, test } from 'vitest';
import { countLines, lineDiff, type DiffLine } from './line-diff.ts';

const show = (diff: DiffLine[]) => diff.map((l) => `${l.kind === 'same' ? ' ' : l.kind === 'del' ? '-' : '+'}${l.text}`);

describe('line diff', () => {
  test.each([
    ['an insertion', 'a\nb\nc\n', 'a\nb\nx\nc\n', [' a', ' b', '+x', ' c']],
    ['a deletion', 'a\nb\nc\n', 'a\nc\n', [' a', '-b', ' c']],
    ['a replacement', 'a\nb\nc\n', 'a\nB\nc\n', [' a', '-b', '+B', ' c']],
    ['a block moved down', 'm1\nm2\nx\ny\n', 'x\ny\nm1\nm2\n', ['-m1', '-m2', ' x', ' y', '+m1', '+m2']],
    ['a block moved up', 'x\ny\nm1\n', 'm1\nx\ny\n', ['+m1', ' x', ' y', '-m1']],
    ['only a trailing newline added', 'a\nb', 'a\nb\n', [' a', ' b']],
    ['a trailing blank line added', 'a\n', 'a\n\n', [' a', '+']],
    ['from nothing', '', 'a\nb\n', ['+a', '+b']],
    ['to nothing', 'a\n', '', ['-a']],
    ['a deletion wins a tie', 'a\n', 'b\n', ['-a', '+b']],
  ])('%s', (_, before, after, want) => expect(show(lineDiff(before, after))).toEqual(want));

  test('a small change inside a long file shows the common head and tail unchanged', () => {
    const lines = Array.from({ length: 5000 }, (_, i) => `line ${i}`);
    const changed = [...lines];
    changed[2500] = 'changed';
    const diff = lineDiff(lines.join('\n'), changed.join('\n'));
    expect(diff).toHaveLength(5001);
    expect(diff.filter((l) => l.kind !== 'same')).toEqual([{ kind: 'del', text: 'line 2500' }, { kind: 'add', text: 'changed' }]);
    expect(countLines(diff)).toEqual({ added: 1, removed: 1 });
  });

  test('a middle over 1,500 lines is shown as all old lines removed, then all new ones added', () => {
    const old = Array.from({ length: 2000 }, (_, i) => `old ${i}`);
    const next = Array.from({ length: 2000 }, (_, i) => (i === 1000 ? 'old 1000' : `new ${i}`));
    const diff = lineDiff(['head', ...old, 'tail'].join('\n'), ['head', ...next, 'tail'].join('\n'));
    expect(diff[0]).toEqual({ kind: 'same', text: 'head' });
    expect(diff.slice(1, 2001).every((l) => l.kind === 'del')).toBe(true);
    expect(diff.slice(2001, 4001).every((l) => l.kind === 'add')).toBe(true);
    expect(diff.at(-1)).toEqual({ kind: 'same', text: 'tail' });
    // At the limit the table is still used, so the one common line stays in place.
    const atLimit = lineDiff(old.slice(0, 1500).join('\n'), next.slice(0, 1500).join('\n'));
    expect(countLines(atLimit)).toEqual({ added: 1499, removed: 1499 });
  });
});
