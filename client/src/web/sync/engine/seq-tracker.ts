// The seq a wire resubscribes from. It only advances over an unbroken run of
// frames that are in the document, so a frame that failed to open (a missing
// signer, a reordered delivery lost with its socket) is fetched again on the
// next SUB instead of being skipped for good.
export class SeqTracker {
  /** Every frame up to this one is in the document: the next SUB's sinceSeq. */
  contiguous = 0;
  private above = new Set<number>();
  private lostOnSocket = false;

  /** A frame that is in the document: delivered and applied, or our own and acknowledged. */
  applied(seq: number): void {
    if (seq <= this.contiguous) return;
    this.above.add(seq);
    while (this.above.delete(this.contiguous + 1)) this.contiguous++;
  }

  failed(): void {
    this.lostOnSocket = true;
  }

  /** A frame was lost on the current socket: its SYNCED does not move the resume point. */
  get failedOnSocket(): boolean {
    return this.lostOnSocket;
  }

  /**
   * The relay's catch-up point, once every frame before it was handled. With
   * no failure on this socket every frame up to it is in, gaps in the relay's
   * numbering included.
   */
  synced(seq: number): void {
    if (this.lostOnSocket || seq <= this.contiguous) return;
    this.contiguous = seq;
    for (const s of this.above) if (s <= seq) this.above.delete(s);
  }

  /** The relay's history now ends at head: frames counted above it are not the ones it holds. */
  rolledBack(head: number): void {
    if (head < this.contiguous) this.contiguous = head;
    for (const s of this.above) if (s > head) this.above.delete(s);
  }

  newSocket(): void {
    this.lostOnSocket = false;
  }
}
