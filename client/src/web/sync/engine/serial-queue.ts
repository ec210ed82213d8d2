// Runs one wire's tasks strictly one after another. Opening a frame may wait
// on a roster fetch, and a later frame must not overtake it, nor may the
// catch-up be declared before the frames in front of it are in the document.
export class SerialQueue {
  private tail: Promise<void> = Promise.resolve();
  private pending = 0;
  private onError: (error: unknown) => void;

  constructor(onError: (error: unknown) => void = () => {}) {
    this.onError = onError;
  }

  get size(): number {
    return this.pending;
  }

  run(task: () => unknown): Promise<void> {
    this.pending++;
    const next: Promise<void> = this.tail.then(async () => {
      await task();
    }).catch(this.onError).finally(() => {
      this.pending--;
    });
    this.tail = next;
    return next;
  }

  /** Resolves once everything queued so far has run. */
  idle(): Promise<void> {
    return this.tail;
  }
}
