import { describe, expect, it } from 'vitest';
import { flagValue, splitArgs } from './args.ts';

describe('global options', () => {
  it.each([
    [['ls', '-w', 'Notes'], { workspace: 'Notes', command: 'ls', rest: [] }],
    [['-w', 'Notes', 'ls'], { workspace: 'Notes', command: 'ls', rest: [] }],
    [['--workspace', 'A', 'cat', 'x.md', '-w', 'B'], { workspace: 'B', command: 'cat', rest: ['x.md'] }],
    [['--seat', 's1', 'status'], { seat: 's1', command: 'status', rest: [] }],
    [['app', 'fork', 'x', '--as', 'y', '--seat', 'a', '--seat', 'b'], { seat: 'b', command: 'app', rest: ['fork', 'x', '--as', 'y'] }],
    [['write', 'a.md', '--verbose', 'text'], { command: 'write', rest: ['a.md', '--verbose', 'text'] }],
    [[], { rest: [] }],
  ])('%j', (argv, expected) => {
    expect(splitArgs(argv)).toEqual({ command: undefined, ...expected });
  });

  it('a sub-command flag takes the argument after its first occurrence', () => {
    expect(flagValue(['x', '--as', 'a', '--as', 'b'], '--as')).toBe('a');
    expect(flagValue(['x', '--as'], '--as')).toBeUndefined();
    expect(flagValue(['x'], '--as')).toBeUndefined();
  });
});
