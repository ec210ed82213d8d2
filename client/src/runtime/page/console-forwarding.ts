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
  try {
    // JSON is undefined for functions, symbols and undefined itself.
    return JSON.stringify(value) ?? String(value);
  } catch {
    // Bigints and cycles: their string form says enough.
    return String(value);
  }
}

export function startConsoleForwarding(env: PageEnv, limit = MAX_FORWARDED): void {
  let count = 0;
  const forward = (level: AppLogLevel, text: string, fromConsole = false) => {
    if (++count > limit) return;
    // The console's last forwarded line tells the shell the rest is muted.
    const muted = count === limit && fromConsole && { muted: true };
    postToParent(env, { type: MSG_APP_LOG, level, text: text.slice(0, MAX_LOG_TEXT), at: Date.now(), ...muted });
  };
  const { console: pageConsole } = env.window as unknown as { console: Record<AppLogLevel, (...args: unknown[]) => void> };
  for (const level of LEVELS) {
    const original = pageConsole[level].bind(pageConsole);
    pageConsole[level] = (...args: unknown[]) => {
      original(...args);
      forward(level, args.map(describe).join(' '), true);
    };
  }
  env.window.addEventListener('error', (event: ErrorEvent) => {
    forward('error', event.message + (event.filename ? ` (${event.filename}:${event.lineno})` : ''));
  });
  env.window.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    forward('error', `Unhandled rejection: ${describe(event.reason)}`);
  });
}
