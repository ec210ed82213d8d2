// Each version's replay and blame, computed once: stepping back through the
// scrubber shows a version it has shown before without replaying again.
import { blameLines } from './blameLines.ts';
import type { BlamedLine, OpenedFrame } from './frames.ts';
import { replay, type Replay } from './replayText.ts';

export interface VersionWork {
  replay(frames: readonly OpenedFrame[], seq: number): Replay;
  blame(frames: readonly OpenedFrame[], seq: number): BlamedLine[];
}

const realWork: VersionWork = { replay, blame: blameLines };

export class VersionCache {
  private readonly replays = new Map<number, Replay>();
  private readonly blames = new Map<number, BlamedLine[]>();

  private readonly frames: readonly OpenedFrame[];
  private readonly work: VersionWork;

  constructor(frames: readonly OpenedFrame[], work: VersionWork = realWork) {
    this.frames = frames;
    this.work = work;
  }

  replay(seq: number): Replay {
    let found = this.replays.get(seq);
    if (!found) {
      found = this.work.replay(this.frames, seq);
      this.replays.set(seq, found);
    }
    return found;
  }

  blame(seq: number): BlamedLine[] {
    let found = this.blames.get(seq);
    if (!found) {
      found = this.work.blame(this.frames, seq);
      this.blames.set(seq, found);
    }
    return found;
  }
}
