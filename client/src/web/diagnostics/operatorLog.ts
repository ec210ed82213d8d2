// The timestamped log of the operator pages, and its copyable text form.
import { useCallback, useState } from 'react';

export type LogLevel = 'info' | 'ok' | 'warn' | 'error';

export interface LogLine {
  at: string;
  level: LogLevel;
  text: string;
}

/** hh:mm:ss.mmm of the ISO time. */
export function logTimestamp(date = new Date()): string {
  return date.toISOString().slice(11, 23);
}

export function formatLogLine(line: LogLine): string {
  return `[${line.at}] ${line.level.toUpperCase().padEnd(5, ' ')} ${line.text}`;
}

export function formatLog(lines: LogLine[]): string {
  return lines.map(formatLogLine).join('\n');
}

export type LogSink = (level: LogLevel, text: string) => void;

/** The log as state, with a sink that appends to it. */
export function useOperatorLog(): { lines: LogLine[]; log: LogSink; clear: () => void } {
  const [lines, setLines] = useState<LogLine[]>([]);
  const log = useCallback<LogSink>((level, text) => {
    const line = { at: logTimestamp(), level, text };
    setLines((previous) => [...previous, line]);
  }, []);
  const clear = useCallback(() => setLines([]), []);
  return { lines, log, clear };
}

export const LEVEL_COLOURS: Record<LogLevel, string> = {
  info: 'var(--qv-fg-2)',
  ok: 'var(--qv-ok)',
  warn: 'var(--qv-warn)',
  error: 'var(--qv-err)',
};

export function copyText(text: string): void {
  void navigator.clipboard?.writeText(text).catch(() => {});
}
