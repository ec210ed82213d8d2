// A text with an author id per UTF-16 unit, kept in chunks so that an edit
// copies one small chunk, not the whole text: a history of many thousand
// versions of a large file is walked one small edit at a time. Each chunk's
// authors live in a buffer with room to grow, moved in place, so an edit
// leaves little behind for the collector.

const TARGET = 512;
const MAX = 1024;

interface Chunk {
  text: string;
  /** The first text.length entries are the authors; the rest is room. */
  authors: Int32Array;
}

/** What a splice took out: its units and their authors. */
export interface Removed {
  text: string;
  authors: Int32Array;
}

const EMPTY_AUTHORS = new Int32Array(0);

export class AuthoredText {
  private chunks: Chunk[] = [];
  length = 0;
  /** The chunk the last lookup ended in, and where it starts: edits are local. */
  private hint = 0;
  private hintStart = 0;

  /** The chunk holding unit `pos` (the last chunk for pos === length) and where it starts. */
  private locate(pos: number): { index: number; start: number } {
    const n = this.chunks.length;
    if (n === 0) return { index: 0, start: 0 };
    let index = this.hint < n ? this.hint : 0;
    let start = this.hint < n ? this.hintStart : 0;
    while (index > 0 && pos < start) {
      index--;
      start -= this.chunks[index].text.length;
    }
    while (index < n - 1 && pos >= start + this.chunks[index].text.length) {
      start += this.chunks[index].text.length;
      index++;
    }
    this.hint = index;
    this.hintStart = start;
    return { index, start };
  }

  charCodeAt(pos: number): number {
    const { index, start } = this.locate(pos);
    return this.chunks[index].text.charCodeAt(pos - start);
  }

  slice(from: number, to: number): string {
    if (to <= from) return '';
    const parts: string[] = [];
    let { index, start } = this.locate(from);
    while (index < this.chunks.length && start < to) {
      const chunk = this.chunks[index].text;
      parts.push(chunk.slice(Math.max(0, from - start), Math.min(chunk.length, to - start)));
      start += chunk.length;
      index++;
    }
    return parts.join('');
  }

  toString(): string {
    return this.chunks.map((c) => c.text).join('');
  }

  /** The author of every unit, in order. */
  authorsArray(): Int32Array {
    const out = new Int32Array(this.length);
    let at = 0;
    for (const chunk of this.chunks) {
      out.set(chunk.authors.subarray(0, chunk.text.length), at);
      at += chunk.text.length;
    }
    return out;
  }

  /**
   * Replaces `removeLength` units at `pos` by `insert`, credited to `author`
   * (one id for all, or one per unit), and answers what was taken out.
   */
  splice(pos: number, removeLength: number, insert: string, author: number | Int32Array): Removed {
    const removed = this.take(pos, removeLength);
    if (insert.length > 0) this.put(pos, insert, typeof author === 'number' ? new Int32Array(insert.length).fill(author) : author);
    return removed;
  }

  private take(pos: number, count: number): Removed {
    if (count <= 0) return { text: '', authors: EMPTY_AUTHORS };
    const texts: string[] = [];
    const authors = new Int32Array(count);
    let got = 0;
    let { index, start } = this.locate(pos);
    const first = index;
    const firstStart = start;
    while (got < count && index < this.chunks.length) {
      const chunk = this.chunks[index];
      const from = pos - start;
      const to = Math.min(chunk.text.length, from + count - got);
      const length = chunk.text.length;
      texts.push(chunk.text.slice(from, to));
      authors.set(chunk.authors.subarray(from, to), got);
      got += to - from;
      if (from === 0 && to === length) {
        this.chunks.splice(index, 1);
      } else {
        chunk.authors.copyWithin(from, to, length);
        chunk.text = chunk.text.slice(0, from) + chunk.text.slice(to);
        start += chunk.text.length;
        index++;
      }
    }
    this.length -= got;
    // The first chunk touched still starts where it did (or its successor does).
    this.hint = first;
    this.hintStart = firstStart;
    return { text: texts.join(''), authors };
  }

  private put(pos: number, text: string, authors: Int32Array): void {
    this.length += text.length;
    if (this.chunks.length === 0) {
      this.chunks = pieces(text, authors);
      return;
    }
    const { index, start } = this.locate(pos);
    const chunk = this.chunks[index];
    const length = chunk.text.length;
    const at = Math.min(pos - start, length);
    if (length + text.length <= chunk.authors.length) {
      chunk.authors.copyWithin(at + text.length, at, length);
      chunk.authors.set(authors, at);
      chunk.text = chunk.text.slice(0, at) + text + chunk.text.slice(at);
      return;
    }
    const joinedAuthors = new Int32Array(length + authors.length);
    joinedAuthors.set(chunk.authors.subarray(0, at), 0);
    joinedAuthors.set(authors, at);
    joinedAuthors.set(chunk.authors.subarray(at, length), at + authors.length);
    this.chunks.splice(index, 1, ...pieces(chunk.text.slice(0, at) + text + chunk.text.slice(at), joinedAuthors));
  }
}

function pieces(text: string, authors: Int32Array): Chunk[] {
  const out: Chunk[] = [];
  for (let at = 0; at < text.length; at += TARGET) {
    const room = new Int32Array(MAX);
    room.set(authors.subarray(at, at + TARGET));
    out.push({ text: text.slice(at, at + TARGET), authors: room });
  }
  return out;
}
