// One version of a file at a time, reached from the one shown before by
// applying or taking back only the steps between them: stepping through a
// history of any length costs what the steps cost, and nothing is kept per
// version.
import { AuthoredText } from './authoredText.ts';
import type { BlamedLine } from './frames.ts';
import { lineAuthors, type TextHistory } from './textHistory.ts';

export class VersionCursor {
  /** The version shown: the text after the frame at this index (-1: before any). */
  private index = -1;
  private readonly state = new AuthoredText();
  private flat: { index: number; text: string } | null = null;
  /** Steps applied or taken back so far; tests and the benchmark read it. */
  stepsMoved = 0;

  private readonly history: TextHistory;

  constructor(history: TextHistory) {
    this.history = history;
  }

  /** Moves to the version after frame `target`; the history must have taken that frame. */
  moveTo(target: number): void {
    const { steps } = this.history;
    while (this.index < target) {
      const step = steps[++this.index];
      if (step) {
        this.state.splice(step.pos, step.removed.text.length, step.inserted, step.author);
        this.stepsMoved++;
      }
    }
    while (this.index > target) {
      const step = steps[this.index--];
      if (step) {
        this.state.splice(step.pos, step.inserted.length, step.removed.text, step.removed.authors);
        this.stepsMoved++;
      }
    }
  }

  text(): string {
    if (this.flat?.index !== this.index) this.flat = { index: this.index, text: this.state.toString() };
    return this.flat.text;
  }

  blame(): BlamedLine[] {
    return lineAuthors(this.text(), this.state.authorsArray(), this.history.authors);
  }
}
