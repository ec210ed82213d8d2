// Who wrote each line of one version: the forward pass over the frames up to
// it, each frame's change credited to its author, then each line to the
// author who owns most of its units.
import type { BlamedLine, OpenedFrame } from './frames.ts';
import { lineAuthors, TextHistory } from './textHistory.ts';

/** The lines of the version at seq, each credited to the author who owns most of its units. */
export function blameLines(frames: readonly OpenedFrame[], seq: number): BlamedLine[] {
  let last = -1;
  while (last + 1 < frames.length && frames[last + 1].seq <= seq) last++;
  const history = new TextHistory(frames);
  try {
    history.advance(last);
    return lineAuthors(history.current.toString(), history.current.authorsArray(), history.authors);
  } finally {
    history.dispose();
  }
}
