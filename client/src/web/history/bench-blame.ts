// Blame over 5,000 frames of a 100 KiB file, against two baselines doing the
// same work in the same run, in alternating rounds: the whole-text algorithm
// with its author array changed in place (splices), and the replay alone
// (the frames applied, no blame), which no blame can beat.
// Not a test: `node src/web/history/bench-blame.ts` (Node 22, in client/)
// prints each round's times and the two ratios as median and range; blame
// should stay within 5 times the replay.
import { blameLines } from './blameLines.ts';
import { FrameLog, referenceBlame } from './history-test-support.ts';
import { replayText } from './replayText.ts';

const FRAMES = 5000;
const BASE_BYTES = 100 * 1024;
const ROUNDS = 7;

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

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const range = (values: number[]) => `${Math.min(...values).toFixed(2)}–${Math.max(...values).toFixed(2)}`;

const log = history();
console.log(`${log.frames.length} frames, final text ${log.text.length} units, ${ROUNDS} rounds`);
const same = JSON.stringify(blameLines(log.frames, Infinity)) === JSON.stringify(referenceBlame(log.frames, Infinity, { splices: true }));
const runs: Record<'blame' | 'splices' | 'replay', () => unknown> = {
  blame: () => blameLines(log.frames, Infinity),
  splices: () => referenceBlame(log.frames, Infinity, { splices: true }),
  replay: () => replayText(log.frames, Infinity),
};
// Warm every contender once, then rotate which goes first.
for (const run of Object.values(runs)) run();
const times = { blame: [] as number[], splices: [] as number[], replay: [] as number[] };
const order = ['blame', 'splices', 'replay'] as const;
for (let round = 0; round < ROUNDS; round++) {
  for (let k = 0; k < order.length; k++) {
    const name = order[(round + k) % order.length];
    times[name].push(time(runs[name]));
  }
  console.log(`round ${round + 1}: blameLines ${times.blame[round].toFixed(0)} ms · splice baseline ${times.splices[round].toFixed(0)} ms · replay ${times.replay[round].toFixed(0)} ms`);
}
const vsSplices = times.blame.map((t, i) => t / times.splices[i]);
const vsReplay = times.blame.map((t, i) => t / times.replay[i]);
console.log(`blameLines / splice baseline: median ${median(vsSplices).toFixed(3)} (range ${range(vsSplices)})`);
console.log(`blameLines / replayText: median ${median(vsReplay).toFixed(2)} (range ${range(vsReplay)}) · within 5× ${median(vsReplay) <= 5}`);
console.log(`same result as the baseline: ${same}`);
