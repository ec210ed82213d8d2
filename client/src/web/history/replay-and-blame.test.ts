// Versions and blame over hand-built frames, and the fast blame against the
// plain algorithm on random edit histories.
import { describe, expect, it } from 'vitest';
import { blameLines } from './blameLines.ts';
import { FrameLog, referenceBlame } from './history-test-support.ts';
import { replay, replayText } from './replayText.ts';

describe('replayText', () => {
  it('replays up to and including the chosen seq', () => {
    const log = new FrameLog();
    log.insert('A', 0, 'hello');
    log.insert('B', 5, ' world');
    log.remove('A', 0, 1);
    expect(replayText(log.frames, 0)).toBe('');
    expect(replayText(log.frames, 1)).toBe('hello');
    expect(replayText(log.frames, 2)).toBe('hello world');
    expect(replayText(log.frames, 99)).toBe('ello world');
  });

  it('a snapshot followed by edits replays like the edits it holds', () => {
    const log = new FrameLog();
    log.insert('A', 0, 'base\n');
    const afterBase = log.frames.length;
    const snap = log.snapshot('A');
    log.insert('B', 5, 'more');
    const fromSnapshot = log.frames.slice(afterBase);
    expect(replayText(fromSnapshot, snap.seq)).toBe('base\n');
    expect(replayText(fromSnapshot, 99)).toBe('base\nmore');
  });

  it('marks a replay whose earlier frames are missing as incomplete', () => {
    const log = new FrameLog();
    log.insert('A', 0, 'one');
    log.insert('A', 3, ' two');
    log.insert('A', 7, ' three');
    const pruned = [log.frames[1], log.frames[2]];
    expect(replay(pruned, 3).incomplete).toBe(true);
    expect(replay(log.frames, 3)).toEqual({ text: 'one two three', incomplete: false });
    const garbage = [{ ...log.frames[0], payload: new Uint8Array([9, 9, 9]) }];
    expect(replay(garbage, 1).incomplete).toBe(true);
  });
});

describe('blameLines', () => {
  const authorsOf = (lines: { author: string | null }[]) => lines.map((l) => l.author);

  it.each([
    // [what, edits, expected authors per line]
    ['B owns more of a half-rewritten line', (log: FrameLog) => {
      log.insert('A', 0, 'abcdef');
      log.remove('B', 2, 4);
      log.insert('B', 2, 'WXYZ');
    }, ['B']],
    ['an exact tie goes to the author of the first unit (A first)', (log: FrameLog) => {
      log.insert('A', 0, 'abcd');
      log.remove('B', 2, 2);
      log.insert('B', 2, 'XY');
    }, ['A']],
    ['an exact tie goes to the author of the first unit (B first)', (log: FrameLog) => {
      log.insert('A', 0, 'abcd');
      log.remove('B', 0, 2);
      log.insert('B', 0, 'XY');
    }, ['B']],
    ['empty lines have no author', (log: FrameLog) => {
      log.insert('A', 0, 'one\n\nthree\n');
    }, ['A', null, 'A', null]],
    ['deleting a line removes it and its credits', (log: FrameLog) => {
      log.insert('A', 0, 'keep\n');
      log.insert('B', 5, 'drop\n');
      log.insert('A', 10, 'last');
      log.remove('C', 5, 5);
    }, ['A', 'A']],
    ['legacy unsigned frames credit no one', (log: FrameLog) => {
      log.insert(null, 0, 'old line\n');
      log.insert('A', 9, 'new line');
    }, [null, 'A']],
  ])('%s', (_what, edits, expected) => {
    const log = new FrameLog();
    edits(log);
    const lines = blameLines(log.frames, Infinity);
    expect(authorsOf(lines)).toEqual(expected);
    expect(lines.map((l) => l.text).join('\n')).toBe(replayText(log.frames, Infinity));
  });

  it('blames the chosen version, not the latest', () => {
    const log = new FrameLog();
    log.insert('A', 0, 'first');
    log.remove('B', 0, 5);
    log.insert('B', 0, 'second');
    expect(blameLines(log.frames, 1)).toEqual([{ text: 'first', author: 'A' }]);
    expect(blameLines(log.frames, 3)).toEqual([{ text: 'second', author: 'B' }]);
  });

  it('credits an ambiguous insertion the way the prefix and suffix rule places it', () => {
    // "ab" + "ba" inserted after the first "a" reads "abab": the rule keeps the whole "ab" prefix.
    const log = new FrameLog();
    log.insert('A', 0, 'a');
    log.insert('B', 1, 'b');
    log.insert('C', 1, 'ba');
    expect(blameLines(log.frames, Infinity)).toEqual(referenceBlame(log.frames, Infinity));
  });

  it('agrees with the plain algorithm on random histories', () => {
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    const alphabet = 'ab\n \n';
    for (let round = 0; round < 40; round++) {
      const log = new FrameLog();
      for (let i = 0; i < 60; i++) {
        const author = ['A', 'B', 'C', null][random(4)];
        const length = log.text.length;
        log.edit(author, (t) => {
          if (length > 0 && random(3) === 0) t.delete(random(length), 1 + random(Math.min(4, length)));
          else t.insert(random(length + 1), Array.from({ length: 1 + random(4) }, () => alphabet[random(alphabet.length)]).join(''));
        });
        if (random(10) === 0) log.snapshot(author);
      }
      for (const seq of [10, 30, Infinity]) expect(blameLines(log.frames, seq)).toEqual(referenceBlame(log.frames, seq));
    }
  });
});
