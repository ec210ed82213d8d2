// The workspace keys: Control (or Command) with a digit opens the workspace
// at that place; with K the palette, with B the sidebar.

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const commandHeld = (e: KeyLike): boolean => (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey;

/** The 0-based position of the workspace the key opens, or null. */
export function workspaceKeyIndex(e: KeyLike, rowCount: number): number | null {
  if (!commandHeld(e) || !/^[1-9]$/.test(e.key)) return null;
  const index = Number(e.key) - 1;
  return index < rowCount ? index : null;
}

export function isCommandKey(e: KeyLike, letter: string): boolean {
  return (e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === letter;
}
