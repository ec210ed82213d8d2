// The command-line client `qv` for scripts and AI agents.
import { runQv } from './qv-commands.ts';
import { errorText, exitAfterOutput, readStdinContent } from './stdio.ts';

process.stdout.on('error', () => {});

try {
  const status = await runQv(process.argv.slice(2), {
    out: (text) => {
      process.stdout.write(text);
    },
    warn: (text) => {
      process.stderr.write(text);
    },
    readStdin: readStdinContent,
  });
  exitAfterOutput(status);
} catch (err) {
  process.stderr.write(`qv: ${errorText(err)}\n`);
  process.exit(1);
}
