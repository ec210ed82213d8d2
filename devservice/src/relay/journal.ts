// An append-only file of records, one JSON text per line. Records written in
// the same turn of the event loop go out together with one sync to disk, and
// each one's callback runs once it is on disk, in the order they were written.
import { closeSync, fdatasync, openSync, readFileSync, write } from 'node:fs';

interface Waiting {
  line: string;
  done?: () => void;
}

export class Journal {
  readonly path: string;
  private fd: number | null;
  private queued: Waiting[] = [];
  private writing = false;
  private scheduled = false;
  private onFailure: (error: Error) => void;

  constructor(path: string, onFailure: (error: Error) => void = (error) => console.error(`[journal] ${error.message}`)) {
    this.path = path;
    this.fd = openSync(path, 'a', 0o600);
    this.onFailure = onFailure;
  }

  write(record: unknown, done?: () => void): void {
    this.queued.push({ line: `${JSON.stringify(record)}\n`, done });
    this.schedule();
  }

  /** Stops writing; records not yet on disk stay unconfirmed. */
  close(): void {
    if (this.fd !== null) closeSync(this.fd);
    this.fd = null;
    this.queued = [];
  }

  private schedule(): void {
    if (this.writing || this.scheduled) return;
    this.scheduled = true;
    setImmediate(() => {
      this.scheduled = false;
      this.flush();
    });
  }

  private flush(): void {
    const fd = this.fd;
    if (fd === null || this.queued.length === 0) return;
    const group = this.queued;
    this.queued = [];
    this.writing = true;
    const bytes = Buffer.from(group.map((w) => w.line).join(''));
    const finish = (error: Error | null) => {
      this.writing = false;
      if (this.fd !== fd) return; // closed meanwhile: nothing is confirmed any more
      // A group that did not reach the disk is never confirmed: its writers get no answer.
      if (error) this.onFailure(error);
      else for (const w of group) w.done?.();
      if (this.queued.length > 0) this.schedule();
    };
    writeAll(fd, bytes, (error) => {
      if (error) return finish(error);
      fdatasync(fd, (synced) => finish(synced));
    });
  }
}

function writeAll(fd: number, bytes: Buffer, done: (error: Error | null) => void, offset = 0): void {
  if (offset >= bytes.length) return done(null);
  write(fd, bytes, offset, bytes.length - offset, null, (error, written) => {
    if (error) return done(error);
    writeAll(fd, bytes, done, offset + written);
  });
}

/** The records of a journal file in order; a last line cut short by a crash is left out. */
export function readJournal(path: string): unknown[] {
  let text: string;
  try {
    text = readFileSync(path, 'utf8');
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code === 'ENOENT') return [];
    throw err;
  }
  const records: unknown[] = [];
  for (const line of text.split('\n')) {
    if (!line) continue;
    try {
      records.push(JSON.parse(line));
    } catch {
      break;
    }
  }
  return records;
}
