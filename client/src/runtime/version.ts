// The contract version apps check against.

export const RUNTIME_VERSION = '1.3.0';

/** Major, minor and patch; a missing or unreadable field counts as 0. */
const versionParts = (version: string) =>
  [0, 1, 2].map((index) => parseInt(String(version).split('.')[index], 10) || 0);

export function requireText(want: string): string {
  return `[qv] this app needs runtime ≥ ${want}, but the host provides ${RUNTIME_VERSION}. Update Quorvane.`;
}

export function atLeast(want: string): boolean {
  const wanted = versionParts(want);
  // The first part that differs decides; an equal version is enough.
  const difference = versionParts(RUNTIME_VERSION).map((part, index) => part - wanted[index]).find(Boolean) ?? 0;
  return difference >= 0;
}

export function requireVersion(want: string): void {
  if (!atLeast(want)) throw new Error(requireText(want));
}
