// The MCP server `qv-mcp` for AI agents: the agent starts it as a child
// process and talks JSON-RPC over standard input and output.
import { createInterface } from 'node:readline';
import { McpServer } from './mcp-server.ts';
import { resolveSeatWhenAny, type ResolvedSeat } from './seat-store.ts';
import { errorText } from './stdio.ts';

async function decideMode(): Promise<ResolvedSeat | null> {
  try {
    return await resolveSeatWhenAny();
  } catch (err) {
    // Standard output carries only protocol, so the warning goes to standard error.
    if ((process.env.QV_SEAT ?? '').trim()) {
      process.stderr.write(`qv-mcp: QV_SEAT is neither a saved seat nor a usable credential (${errorText(err)}); running in loopback mode\n`);
    }
    return null;
  }
}

process.stdout.on('error', () => {});
const server = new McpServer({ seat: decideMode(), write: (line) => void process.stdout.write(line) });
const input = createInterface({ input: process.stdin, crlfDelay: Infinity });
input.on('line', (line) => server.receive(line));
input.on('close', () => {
  void server.close().then(() => {
    if (process.stdout.writableLength === 0) process.exit(0);
    process.stdout.write('', () => process.exit(0));
  });
});
