export { encodePath } from '../../shared/api/pathParts.ts';

const UNITS = ['B', 'KB', 'MB', 'GB'];

export function formatBytes(n: number): string {
  if (!(n > 0)) return '0 B';
  let index = 0;
  while (index < UNITS.length - 1 && n >= 1024 ** (index + 1)) index++;
  const value = n / 1024 ** index;
  return `${index === 0 ? value.toFixed(0) : value.toFixed(1)} ${UNITS[index]}`;
}

export function plural(n: number, word: string, pluralForm = `${word}s`): string {
  return `${n} ${n === 1 ? word : pluralForm}`;
}
