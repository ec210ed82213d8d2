// Word from a workspace's sync client that the service holds another identity
// than the one this device signs with; the encryption gate relocks on it.
const listeners = new Set<(userId: string) => void>();

export function reportIdentityReplaced(userId: string): void {
  for (const listener of [...listeners]) listener(userId);
}

export function onIdentityReplaced(listener: (userId: string) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
