// Blame over 5,000 frames of a 100 KiB file, against the plain whole-text
// algorithm on the same frames in the same run.
// Not a test: `node src/web/history/bench-blame.ts` (Node 22, in client/)
// prints both times and the ratio; blame must stay under 2 s.
import { blameLines } from './blameLines.ts';
import { FrameLog, referenceBlame } from './history-test-support.ts';
import { replayText } from './replayText.ts';

const FRAMES = 5000;
const BASE_BYTES = 100 * 1024;

function history(): FrameLog {
  let seed = 11;
  const random = (n: number) => {
    seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff;
    return (seed >>> 8) % n;
  };
  const log = new FrameLog();
  const line = (i: number) => `line ${i}: the quick brown fox jumps over the lazy dog\n`;
  let base = '';
  for (let i = 0; base.length < BASE_BYTES; i++) base += line(i);
  log.insert('author-0', 0, base);
  const authors = ['author-0', 'author-1', 'author-2', 'author-3', null];
  while (log.frames.length < FRAMES) {
    const author = authors[random(authors.length)];
    const length = log.text.length;
    if (random(4) === 0) log.remove(author, random(length - 8), 1 + random(6));
    else log.insert(author, random(length), random(5) === 0 ? '\n' : 'typed ');
  }
  return log;
}

function time(run: () => unknown): number {
  const start = performance.now();
  run();
  return performance.now() - start;
}

const log = history();
console.log(`${log.frames.length} frames, final text ${log.text.length} units`);
const replayOnly = time(() => replayText(log.frames, Infinity));
const fast = time(() => blameLines(log.frames, Infinity));
const plain = time(() => referenceBlame(log.frames, Infinity));
const same = JSON.stringify(blameLines(log.frames, Infinity)) === JSON.stringify(referenceBlame(log.frames, Infinity));
console.log(`replay alone ${replayOnly.toFixed(0)} ms · blameLines ${fast.toFixed(0)} ms · whole-text algorithm ${plain.toFixed(0)} ms · ratio ${(fast / plain).toFixed(3)} · same result ${same} · under 2 s ${fast < 2000}`);
