// The command line: the global options come out wherever they stand (the last
// one wins); everything else is positional, the command first.

export interface CommandLine {
  workspace?: string;
  seat?: string;
  command?: string;
  rest: string[];
}

export function splitArgs(argv: readonly string[]): CommandLine {
  const line: CommandLine = { rest: [] };
  const positional: string[] = [];
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '-w' || arg === '--workspace') {
      line.workspace = argv[++i];
    } else if (arg === '--seat') {
      line.seat = argv[++i];
    } else {
      positional.push(arg);
    }
  }
  line.command = positional[0];
  line.rest = positional.slice(1);
  return line;
}

/** The argument after the flag's first occurrence, if any. */
export function flagValue(rest: readonly string[], flag: string): string | undefined {
  const at = rest.indexOf(flag);
  return at < 0 ? undefined : rest[at + 1];
}
