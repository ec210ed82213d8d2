// Line diff times on the upstream panel's large cases, against splitting and
// comparing the same texts line by line (the least any line diff must do).
// Not a test: `node src/shared/apps/bench-line-diff.ts` (Node 22, in client/)
// prints one table; each case must stay under 100 ms.
import { lineDiff, splitLines } from './line-diff.ts';

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 9);

function text(count: number, change: (i: number) => string | null): string {
  const lines: string[] = [];
  for (let i = 0; i < count; i++) lines.push(change(i) ?? `const value${i} = compute(${i}, "line ${i}");`);
  return lines.join('\n') + '\n';
}

// 100 changes spread over the file: replacements, insertions and deletions in turn.
function scattered(count: number, changes: number): [string, string] {
  const step = Math.floor(count / changes);
  const before = text(count, () => null);
  const after = text(count, (i) => (i % step === Math.floor(step / 2) ? (i % 3 === 0 ? `// inserted at ${i}\nconst value${i} = 0;` : i % 3 === 1 ? '' : `const value${i} = changed();`) : null))
    .replace(/\n\n/g, '\n');
  return [before, after];
}

function baseline(a: string, b: string): number {
  const x = splitLines(a);
  const y = splitLines(b);
  let same = 0;
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] === y[i]) same++;
  return same;
}

const median = (xs: number[]) => [...xs].sort((p, q) => p - q)[Math.floor(xs.length / 2)];

function time(run: () => unknown): number {
  const start = performance.now();
  run();
  return performance.now() - start;
}

const CASES: [string, [string, string]][] = [
  ['1,500 lines, 100 scattered changes', scattered(1500, 100)],
  ['10,000 lines, 100 scattered changes', scattered(10_000, 100)],
  ['10,000 lines, all different', [text(10_000, () => null), text(10_000, (i) => `other ${i}`)]],
];

console.log('case                                  diff ms   baseline ms   ratio   under 100 ms');
for (const [name, [a, b]] of CASES) {
  for (let i = 0; i < 3; i++) lineDiff(a, b);
  const diffs: number[] = [];
  const bases: number[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    // Take turns so drift hits both alike.
    if (round % 2 === 0) {
      diffs.push(time(() => lineDiff(a, b)));
      bases.push(time(() => baseline(a, b)));
    } else {
      bases.push(time(() => baseline(a, b)));
      diffs.push(time(() => lineDiff(a, b)));
    }
  }
  const d = median(diffs);
  const base = median(bases);
  console.log(`${name.padEnd(36)} ${d.toFixed(2).padStart(8)} ${base.toFixed(2).padStart(12)} ${(d / base).toFixed(1).padStart(8)}   ${Math.max(...diffs) < 100 ? 'yes' : 'NO'}`);
}
