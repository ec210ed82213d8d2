// The app's console output and uncaught errors, copied to the shell. The
// counter is shared by all three sources, so a chatty app cannot flood it.
import { MSG_APP_LOG, type AppLogLevel } from '../../shared/frame-protocol/index.ts';
import { postToParent, type PageEnv } from './page-env.ts';

export const MAX_FORWARDED = 501;
export const MAX_LOG_TEXT = 2000;
const LEVELS: readonly AppLogLevel[] = ['log', 'info', 'warn', 'error', 'debug'];

function describe(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  if (typeof value === 'bigint' || typeof value === 'symbol') return value.toString();
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // Cyclic or otherwise unserialisable: fall back to its string form.
  }
  return String(value);
}

export function logText(args: readonly unknown[]): string {
  return args.map(describe).join(' ').slice(0, MAX_LOG_TEXT);
}

export function startConsoleForwarding(env: PageEnv, limit = MAX_FORWARDED): void {
  let count = 0;
  const forward = (level: AppLogLevel, text: string, fromConsole: boolean) => {
    if (count >= limit) return;
    count++;
    const message: Record<string, unknown> = { type: MSG_APP_LOG, level, text: text.slice(0, MAX_LOG_TEXT), at: Date.now() };
    if (count === limit && fromConsole) message.muted = true;
    postToParent(env, message);
  };
  const pageConsole = (env.window as unknown as { console: Console }).console;
  const target = pageConsole as unknown as Record<AppLogLevel, (...args: unknown[]) => void>;
  for (const level of LEVELS) {
    const original = target[level].bind(pageConsole);
    target[level] = (...args: unknown[]) => {
      original(...args);
      forward(level, logText(args), true);
    };
  }
  env.window.addEventListener('error', (event: ErrorEvent) => {
    const where = event.filename ? ` (${event.filename}:${event.lineno})` : '';
    forward('error', `${event.message}${where}`, false);
  });
  env.window.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    forward('error', `Unhandled rejection: ${logText([event.reason])}`, false);
  });
}
