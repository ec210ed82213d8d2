// The commands of `qv`: each takes its arguments, sends one operation and
// prints the result. Failures are thrown as plain messages; the entry point
// prints them as "qv: <message>".
import { describeSeat } from '../shared/agents/agent-credential.ts';
import { flagValue, splitArgs } from './args.ts';
import { HELP } from './help.ts';
import { runOp, seatForWorkspace, type Mode } from './mode.ts';
import { initCrypto } from '../shared/crypto/sodium.ts';
import { listSeats, removeSeat, resolveSeatWhenAny, saveSeat, type ResolvedSeat } from './seat-store.ts';
import { SeatSession } from './seat-session.ts';

export const NO_CONTENT = 'no content: pass text or pipe it on stdin';
export const APP_NEEDS_SEAT = '`qv app` needs an agent seat (qv seat add <credential>)';

export interface QvIo {
  out(text: string): void;
  /** A line for standard error that does not fail the command. */
  warn(text: string): void;
  /** All of standard input, or null when it is a terminal or another device that holds no content. */
  readStdin(): Promise<string | null>;
}

/** A usage or argument failure: the message is printed, the exit status is 1. */
export class UsageError extends Error {}

const usage = (text: string) => new UsageError(text);

interface Context {
  mode: Mode;
  seat: ResolvedSeat | null;
  session: SeatSession | null;
  workspace?: string;
  io: QvIo;
}

function op(ctx: Context, name: string, args: Record<string, unknown> = {}): Promise<any> {
  const withWorkspace = name !== 'workspaces' && ctx.workspace !== undefined ? { workspace: ctx.workspace, ...args } : args;
  return runOp(ctx.mode, ctx.session, name, withWorkspace);
}

const json = (value: unknown) => `${JSON.stringify(value, null, 2)}\n`;

async function readSeatCredential(arg: string, io: QvIo): Promise<string> {
  // "-" reads the credential from standard input, so it never shows in a process list.
  if (arg !== '-') return arg;
  const text = await io.readStdin();
  if (!text || !text.trim()) throw usage('no credential on stdin');
  return text;
}

async function seatCommand(rest: string[], io: QvIo): Promise<void> {
  const [sub, ...args] = rest;
  if (sub === 'add') {
    const credential = args[0];
    if (!credential) throw usage('usage: qv seat add <credential> [--name <name>]');
    const name = flagValue(args, '--name') || 'default';
    await initCrypto();
    const seat = saveSeat(name, await readSeatCredential(credential, io));
    io.out(`saved seat "${seat.name}" → ${seat.api} workspace ${seat.workspaceId}\n`);
  } else if (sub === 'ls') {
    const seats = listSeats();
    if (seats.length === 0) io.out('no saved seats\n');
    for (const seat of seats) io.out(`${seat.name}\t${seat.api}\tworkspace ${seat.workspaceId}\n`);
  } else if (sub === 'rm') {
    const name = args[0];
    if (!name) throw usage('usage: qv seat rm <name>');
    io.out(removeSeat(name) ? `removed seat "${name}"\n` : `no seat named "${name}"\n`);
  } else {
    throw usage('usage: qv seat add|ls|rm');
  }
}

function appLsLines(apps: any[]): string {
  if (!apps.length) return 'no apps in this workspace\n';
  const width = Math.max(...apps.map((app) => String(app.name).length));
  return apps
    .map((app) => {
      const opens = !app.opens || app.opens === 'draft' ? 'draft' : `v${app.opens}`;
      const saved = `${(app.versions ?? []).length} saved`;
      const draft = app.draft ? `draft ${app.draft.files}f` : '-';
      return `${String(app.name).padEnd(width)}  opens ${opens.padEnd(9)} ${saved.padEnd(9)} ${draft.padEnd(10)} ${app.gallery ?? ''}\n`;
    })
    .join('');
}

async function appCommand(ctx: Context, rest: string[]): Promise<void> {
  if (ctx.mode !== 'seat') throw new Error(APP_NEEDS_SEAT);
  const [sub, ...args] = rest;
  const out = ctx.io.out;
  switch (sub) {
    case 'ls': {
      const result = await op(ctx, 'app-ls');
      out(appLsLines(result.apps ?? []));
      return;
    }
    case 'create': {
      if (!args[0]) throw usage('usage: qv app create <name> [--title "Display Name"]');
      const title = flagValue(args, '--title');
      const result = await op(ctx, 'app-create', { name: args[0], ...(title !== undefined ? { displayName: title } : {}) });
      out(`created ${result.name}\n${result.url}\n`);
      return;
    }
    case 'fork': {
      if (!args[0]) throw usage('usage: qv app fork @handle/slug | qv app fork <app> --as <name>');
      const as = flagValue(args, '--as');
      const version = flagValue(args, '--version');
      const result = await op(ctx, 'app-fork', {
        from: args[0], ...(as !== undefined ? { as } : {}), ...(version !== undefined ? { version } : {}),
      });
      out(`forked ${result.from} → ${result.name} v${result.version}\n${result.url}\n`);
      return;
    }
    case 'draft':
      return appDraftCommand(ctx, args);
    case 'save': {
      if (!args[0]) throw usage('usage: qv app save <app> [semver]');
      const version = args[1] !== undefined && !args[1].startsWith('-') ? args[1] : undefined;
      const result = await op(ctx, 'app-save', { name: args[0], ...(version !== undefined ? { version } : {}) });
      out(`saved ${result.name} v${result.version}\n${result.url}\n`);
      return;
    }
    case 'versions': {
      if (!args[0]) throw usage('usage: qv app versions <app>');
      out(json(await op(ctx, 'app-versions', { name: args[0] })));
      return;
    }
    case 'url': {
      if (!args[0]) throw usage('usage: qv app url <app> [--version <v>]');
      const version = flagValue(args, '--version');
      const result = await op(ctx, 'app-url', { name: args[0], ...(version !== undefined ? { version } : {}) });
      out(`${result.url}\n`);
      return;
    }
    default:
      throw usage('usage: qv app ls|create|fork|draft|save|versions|url … (qv --help)');
  }
}

async function appDraftCommand(ctx: Context, args: string[]): Promise<void> {
  const out = ctx.io.out;
  const [first, ...more] = args;
  if (first === 'push') {
    if (!more[0] || !more[1]) throw usage('usage: qv app draft push <app> <dir>');
    const result = await op(ctx, 'app-draft-push', { name: more[0], dir: more[1] });
    out(`pushed ${result.files} file(s) into ${result.name}'s draft\n`);
    for (const path of result.paths ?? []) out(`  ${path}\n`);
    out(`${result.url}\n`);
  } else if (first === 'ls') {
    if (!more[0]) throw usage('usage: qv app draft ls <app>');
    out(json(await op(ctx, 'app-draft-ls', { name: more[0] })));
  } else if (first === 'discard') {
    if (!more[0]) throw usage('usage: qv app draft discard <app>');
    const result = await op(ctx, 'app-draft-discard', { name: more[0] });
    out(`discarded ${result.name}'s draft\n`);
  } else {
    if (!first || first.startsWith('-')) throw usage('usage: qv app draft <app> [--no-data]');
    const result = await op(ctx, 'app-draft-open', { name: first, noData: more.includes('--no-data') });
    let line = `opened ${result.name}'s draft`;
    if (result.seededFrom) line += ` from v${result.seededFrom}`;
    if (result.copied) line += `, with ${result.copied} data file(s) copied in`;
    out(`${line}\n${result.url}\n`);
  }
}

async function fileCommand(ctx: Context, command: string, rest: string[]): Promise<boolean> {
  const out = ctx.io.out;
  switch (command) {
    case 'workspaces': {
      const result = await op(ctx, 'workspaces');
      for (const ws of result?.workspaces ?? []) out(`${ws.attached ? '* ' : '  '}${ws.name}  (${ws.id})\n`);
      return true;
    }
    case 'status': {
      out(json(await op(ctx, 'status')));
      if (ctx.mode === 'seat' && ctx.seat) out(`seat: ${ctx.seat.name} · ${describeSeat(ctx.seat.cred)}\n`);
      return true;
    }
    case 'ls':
    case 'list': {
      const result = await op(ctx, 'list');
      for (const path of result?.paths ?? []) out(`${path}\n`);
      return true;
    }
    case 'cat':
    case 'read': {
      if (!rest[0]) throw usage('usage: qv cat <path>');
      const result = await op(ctx, 'read', { path: rest[0] });
      out(String(result?.content ?? ''));
      if (typeof result?.warning === 'string') ctx.io.warn(`qv: warning: ${result.warning}\n`);
      return true;
    }
    case 'write': {
      if (!rest[0]) throw usage('usage: qv write <path> [text]  (or pipe content on stdin)');
      let content: string | null = rest.length > 1 ? rest.slice(1).join(' ') : await ctx.io.readStdin();
      if (content === null) throw usage(NO_CONTENT);
      await op(ctx, 'write', { path: rest[0], content });
      return true;
    }
    case 'rm': {
      if (!rest[0]) throw usage('usage: qv rm <path>');
      await op(ctx, 'rm', { path: rest[0] });
      return true;
    }
    case 'mv': {
      if (!rest[0] || !rest[1]) throw usage('usage: qv mv <from> <to>');
      await op(ctx, 'mv', { from: rest[0], to: rest[1] });
      return true;
    }
    case 'app':
      await appCommand(ctx, rest);
      return true;
    default:
      return false;
  }
}

/** Runs one command line; resolves to the exit status. */
export async function runQv(argv: readonly string[], io: QvIo): Promise<number> {
  const line = splitArgs(argv);
  if (line.command === undefined) {
    io.out(HELP);
    return 0;
  }
  if (line.command === 'seat') {
    await seatCommand(line.rest, io);
    return 0;
  }
  const known = ['workspaces', 'status', 'ls', 'list', 'cat', 'read', 'write', 'rm', 'mv', 'app'];
  if (!known.includes(line.command)) {
    io.out(HELP);
    return 1;
  }
  const seat = seatForWorkspace(await resolveSeatWhenAny(line.seat), line.workspace);
  const session = seat ? new SeatSession(seat.cred) : null;
  const ctx: Context = { mode: seat ? 'seat' : 'loopback', seat, session, workspace: line.workspace, io };
  try {
    await fileCommand(ctx, line.command, line.rest);
  } finally {
    await session?.end();
  }
  return 0;
}
