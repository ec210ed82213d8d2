// The MCP server's JSON-RPC loop: one message per line each way, every
// request handled at once (answers may come out of order), nothing but
// protocol messages on standard output.
import { TOOLS, TOOL_OPS } from './mcp-tools.ts';
import { runOp, seatForWorkspace } from './mode.ts';
import type { ResolvedSeat } from './seat-store.ts';
import { SeatSession } from './seat-session.ts';
import { errorText } from './stdio.ts';

export const DEFAULT_PROTOCOL_VERSION = '2024-11-05';
export const SERVER_INFO = { name: 'quorvane', version: '0.2.0' };

interface Message {
  id?: unknown;
  method?: unknown;
  params?: any;
}

export interface McpServerOptions {
  /** The start-up mode decision: a seat, or null for loopback mode. */
  seat: Promise<ResolvedSeat | null>;
  write: (line: string) => void;
}

export class McpServer {
  private seat: Promise<ResolvedSeat | null>;
  private write: (line: string) => void;
  private session: SeatSession | null = null;
  private inflight = new Set<Promise<void>>();

  constructor(options: McpServerOptions) {
    this.seat = options.seat;
    this.write = options.write;
  }

  /** Takes one line of input; requests start at once and answer when done. */
  receive(line: string): void {
    const trimmed = line.trim();
    if (!trimmed) return;
    let message: Message;
    try {
      message = JSON.parse(trimmed);
    } catch {
      return;
    }
    // Notifications (no id) and batches are not answered.
    if (!message || typeof message !== 'object' || Array.isArray(message) || message.id === undefined || message.id === null) return;
    const task = this.answer(message).then((reply) => this.write(`${JSON.stringify(reply)}\n`));
    this.inflight.add(task);
    void task.finally(() => this.inflight.delete(task));
  }

  /** Waits for the calls in flight, then closes the seat session. */
  async close(): Promise<void> {
    while (this.inflight.size) await Promise.allSettled([...this.inflight]);
    await this.session?.end();
  }

  private async answer(message: Message): Promise<object> {
    const id = message.id;
    switch (message.method) {
      case 'initialize': {
        const asked = message.params?.protocolVersion;
        return {
          jsonrpc: '2.0',
          id,
          result: {
            protocolVersion: typeof asked === 'string' && asked ? asked : DEFAULT_PROTOCOL_VERSION,
            capabilities: { tools: {} },
            serverInfo: SERVER_INFO,
          },
        };
      }
      case 'ping':
        return { jsonrpc: '2.0', id, result: {} };
      case 'tools/list':
        return { jsonrpc: '2.0', id, result: { tools: TOOLS } };
      case 'tools/call':
        return { jsonrpc: '2.0', id, result: await this.call(message.params) };
      default:
        return { jsonrpc: '2.0', id, error: { code: -32601, message: `method not found: ${String(message.method)}` } };
    }
  }

  private async call(params: any): Promise<object> {
    const name = params?.name;
    const op = typeof name === 'string' && Object.hasOwn(TOOL_OPS, name) ? TOOL_OPS[name] : undefined;
    if (!op) return { content: [{ type: 'text', text: `unknown tool: ${String(name)}` }], isError: true };
    try {
      const args = params?.arguments && typeof params.arguments === 'object' ? params.arguments : {};
      const workspace = typeof args.workspace === 'string' && args.workspace ? args.workspace : undefined;
      const seat = seatForWorkspace(await this.seat, workspace);
      const result = await runOp(seat ? 'seat' : 'loopback', seat ? this.sessionFor(seat) : null, op, args);
      return { content: [{ type: 'text', text: JSON.stringify(result, null, 2) }] };
    } catch (err) {
      return { content: [{ type: 'text', text: `error: ${errorText(err)}` }], isError: true };
    }
  }

  private sessionFor(seat: ResolvedSeat): SeatSession {
    if (!this.session) this.session = new SeatSession(seat.cred);
    return this.session;
  }
}
