// Line-by-line comparison of two versions of a text file, for showing what an
// upstream version changes. The common head and tail are cut first, so a small
// change in a long file costs little; a middle too long for the table is shown
// as all-removed then all-added rather than taking quadratic time and memory.

export type DiffLineKind = 'same' | 'del' | 'add';

export interface DiffLine {
  kind: DiffLineKind;
  text: string;
}

/** Beyond this many lines on either side the middle is not compared line by line. */
export const LINE_DIFF_TABLE_LIMIT = 1500;

export function splitLines(text: string): string[] {
  const lines = text.split('\n');
  if (lines.at(-1) === '') lines.pop();
  return lines;
}

function lines(kind: DiffLineKind, texts: readonly string[], from: number, to: number): DiffLine[] {
  const out: DiffLine[] = [];
  for (let i = from; i < to; i++) out.push({ kind, text: texts[i] });
  return out;
}

/** Each line as a small number, equal numbers for equal lines, so the table compares integers. */
function internLines(a: readonly string[], b: readonly string[]): [Int32Array, Int32Array] {
  const ids = new Map<string, number>();
  const idsOf = (lines: readonly string[]) => Int32Array.from(lines, (line) => {
    let id = ids.get(line);
    if (id === undefined) ids.set(line, (id = ids.size));
    return id;
  });
  return [idsOf(a), idsOf(b)];
}

/**
 * table[i * cols + j] is the length of the longest common subsequence of
 * a[i..] and b[j..]; filled from the end so the walk can go from the start.
 */
function suffixTable(a: Int32Array, b: Int32Array): Uint16Array {
  const cols = b.length + 1;
  const table = new Uint16Array((a.length + 1) * cols);
  for (let i = a.length - 1; i >= 0; i--) {
    const row = i * cols;
    const below = row + cols;
    const ai = a[i];
    for (let j = b.length - 1; j >= 0; j--) {
      if (ai === b[j]) table[row + j] = table[below + j + 1] + 1;
      else {
        const down = table[below + j];
        const right = table[row + j + 1];
        table[row + j] = down >= right ? down : right;
      }
    }
  }
  return table;
}

function middleDiff(a: readonly string[], b: readonly string[]): DiffLine[] {
  if (a.length > LINE_DIFF_TABLE_LIMIT || b.length > LINE_DIFF_TABLE_LIMIT) {
    return [...lines('del', a, 0, a.length), ...lines('add', b, 0, b.length)];
  }
  const table = suffixTable(...internLines(a, b));
  const cols = b.length + 1;
  const out: DiffLine[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      out.push({ kind: 'same', text: a[i] });
      i++;
      j++;
    } else if (table[(i + 1) * cols + j] >= table[i * cols + j + 1]) {
      out.push({ kind: 'del', text: a[i++] });
    } else {
      out.push({ kind: 'add', text: b[j++] });
    }
  }
  out.push(...lines('del', a, i, a.length), ...lines('add', b, j, b.length));
  return out;
}

export function lineDiff(oldText: string, newText: string): DiffLine[] {
  const a = splitLines(oldText);
  const b = splitLines(newText);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  return [
    ...lines('same', a, 0, head),
    ...middleDiff(a.slice(head, a.length - tail), b.slice(head, b.length - tail)),
    ...lines('same', a, a.length - tail, a.length),
  ];
}

export function countLines(diff: readonly DiffLine[]): { added: number; removed: number } {
  let added = 0;
  let removed = 0;
  for (const line of diff) {
    if (line.kind === 'add') added++;
    else if (line.kind === 'del') removed++;
  }
  return { added, removed };
}
