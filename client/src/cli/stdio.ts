// Standard input and output the way the agent tools need them.
import { fstatSync } from 'node:fs';

/** All of standard input as UTF-8, or null when it is a terminal or a device such as /dev/null. */
export async function readStdinContent(): Promise<string | null> {
  let stat;
  try {
    stat = fstatSync(0);
  } catch {
    return null;
  }
  // Pipes reach a child process as a FIFO or a socket; a file is content too.
  if (!stat.isFIFO() && !stat.isSocket() && !stat.isFile()) return null;
  const chunks: Buffer[] = [];
  for await (const chunk of process.stdin) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks).toString('utf8');
}

/** Ends the process once standard output has drained; a closed pipe is not a failure. */
export function exitAfterOutput(code: number): void {
  if (process.stdout.writableLength === 0) process.exit(code);
  process.stdout.write('', () => process.exit(code));
}

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}
