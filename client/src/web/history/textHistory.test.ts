// The forward pass and the version cursor against the plain algorithms:
// every version's text is its replay and its blame the prefix-and-suffix
// rule's, whether a frame holds one edit or several, comes from another
// client, arrives before the frame it depends on, or is a snapshot; and a
// move to the next version applies one step.
import { describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { AuthoredText } from './authoredText.ts';
import { blameLines } from './blameLines.ts';
import { CONTENT_KEY, type OpenedFrame } from './frames.ts';
import { FrameLog, referenceBlame } from './history-test-support.ts';
import { replay } from './replayText.ts';
import { TextHistory } from './textHistory.ts';
import { VersionCursor } from './versionCursor.ts';

function rng(seed: number) {
  return (n: number) => {
    seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff;
    return (seed >>> 4) % n;
  };
}

/** Frames from two clients editing apart and merging, with several edits per transaction. */
function tangledHistory(seed: number, count: number): OpenedFrame[] {
  const random = rng(seed);
  const docs = [new Y.Doc(), new Y.Doc()];
  const frames: OpenedFrame[] = [];
  const alphabet = 'aab\n \nxy';
  const word = () => Array.from({ length: 1 + random(5) }, () => alphabet[random(alphabet.length)]).join('');
  for (let i = 0; i < count; i++) {
    const d = random(2);
    const doc = docs[d];
    const text = doc.getText(CONTENT_KEY);
    const before = Y.encodeStateVector(doc);
    doc.transact(() => {
      for (let k = 1 + (random(4) === 0 ? random(3) : 0); k > 0; k--) {
        const length = text.length;
        if (length > 2 && random(3) === 0) text.delete(random(length - 1), 1 + random(Math.min(6, length - 1)));
        else text.insert(random(length + 1), word());
      }
    });
    const update = Y.encodeStateAsUpdate(doc, before);
    frames.push({ seq: frames.length + 1, isSnapshot: false, payload: update, author: ['A', 'B', null][random(3)] });
    if (random(3) === 0) {
      // The other client catches up; what it had not sent yet goes out as one frame.
      const other = docs[1 - d];
      const theirs = Y.encodeStateAsUpdate(other, Y.encodeStateVector(doc));
      Y.applyUpdate(other, Y.encodeStateAsUpdate(doc, Y.encodeStateVector(other)));
      if (theirs.length > 2) {
        Y.applyUpdate(doc, theirs);
        frames.push({ seq: frames.length + 1, isSnapshot: false, payload: theirs, author: 'B' });
      }
    }
    if (random(15) === 0) frames.push({ seq: frames.length + 1, isSnapshot: true, payload: Y.encodeStateAsUpdate(doc), author: 'A' });
  }
  return frames;
}

describe('the forward pass', () => {
  it('matches the replay and the plain blame at every version of tangled histories', () => {
    for (const [seed, count] of [[3, 120], [17, 120], [101, 300], [4242, 1500]]) {
      const frames = tangledHistory(seed, count);
      const history = new TextHistory(frames);
      history.advance();
      const cursor = new VersionCursor(history);
      const random = rng(seed + 1);
      for (let n = 0; n < 40; n++) {
        const index = random(frames.length);
        cursor.moveTo(index);
        const { text, incomplete } = replay(frames, frames[index].seq);
        expect(cursor.text(), `seed ${seed}, version ${index}`).toBe(text);
        expect(history.incomplete[index]).toBe(incomplete);
        expect(cursor.blame(), `seed ${seed}, blame of ${index}`).toEqual(referenceBlame(frames, frames[index].seq));
      }
      expect(blameLines(frames, Infinity)).toEqual(referenceBlame(frames, Infinity));
      history.dispose();
    }
  });

  it('moves to a neighbouring version by one step, and back', () => {
    const log = new FrameLog();
    for (let i = 0; i < 300; i++) log.insert(i % 2 ? 'A' : 'B', (i * 7) % (log.text.length + 1), `w${i} `);
    const history = new TextHistory(log.frames);
    history.advance();
    const cursor = new VersionCursor(history);
    cursor.moveTo(299);
    const before = cursor.stepsMoved;
    cursor.moveTo(298);
    cursor.moveTo(299);
    cursor.moveTo(150);
    expect(cursor.stepsMoved - before).toBe(1 + 1 + 149);
    expect(cursor.text()).toBe(replay(log.frames, 151).text);
  });

  it('takes frames a slice at a time and ends where a single pass ends', () => {
    const frames = tangledHistory(9, 200);
    const sliced = new TextHistory(frames);
    let passes = 0;
    while (!sliced.done) {
      sliced.advance(frames.length - 1, performance.now() - 1);
      passes++;
    }
    expect(passes).toBeGreaterThan(1);
    expect(sliced.current.toString()).toBe(replay(frames, Infinity).text);
  });
});

describe('AuthoredText', () => {
  it('splices text and authors across chunks like a plain string and array', () => {
    const random = rng(5);
    const text = new AuthoredText();
    let plain = '';
    let authors: number[] = [];
    for (let i = 0; i < 400; i++) {
      const pos = random(plain.length + 1);
      const remove = random(Math.min(plain.length - pos, 3000) + 1);
      const insert = 'q'.repeat(random(2) ? random(9000) : random(5));
      const who = random(7);
      const removed = text.splice(pos, remove, insert, who);
      expect(removed.text).toBe(plain.slice(pos, pos + remove));
      expect([...removed.authors]).toEqual(authors.slice(pos, pos + remove));
      plain = plain.slice(0, pos) + insert + plain.slice(pos + remove);
      authors = [...authors.slice(0, pos), ...new Array(insert.length).fill(who), ...authors.slice(pos + remove)];
      expect(text.length).toBe(plain.length);
    }
    expect(text.toString()).toBe(plain);
    expect([...text.authorsArray()]).toEqual(authors);
    expect(text.slice(100, 5000)).toBe(plain.slice(100, 5000));
    if (plain.length > 10) expect(text.charCodeAt(plain.length - 1)).toBe(plain.charCodeAt(plain.length - 1));
  });
});
