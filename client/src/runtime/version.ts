// The contract version apps check against.

export const RUNTIME_VERSION = '1.3.0';

function parts(version: string): [number, number, number] {
  const fields = String(version).split('.');
  const read = (i: number) => {
    const n = Number.parseInt(fields[i] ?? '', 10);
    return Number.isNaN(n) ? 0 : n;
  };
  return [read(0), read(1), read(2)];
}

export function isAtLeast(have: string, want: string): boolean {
  const a = parts(have);
  const b = parts(want);
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] > b[i];
  return true;
}

export function requireText(want: string): string {
  return `[qv] this app needs runtime ≥ ${want}, but the host provides ${RUNTIME_VERSION}. Update Quorvane.`;
}

export function atLeast(want: string): boolean {
  return isAtLeast(RUNTIME_VERSION, want);
}

export function requireVersion(want: string): void {
  if (!atLeast(want)) throw new Error(requireText(want));
}
