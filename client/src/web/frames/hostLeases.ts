// The qvapp scheme serves each host from one version's folder at a time, and
// the saved versions of an app share a host. A frame may therefore stay open
// only while its version holds the host: before another version is
// registered, every frame open on the old one is closed and gone.

export interface HostLease {
  readonly host: string;
  readonly version: string;
  /** Set once another version asked for the host: the holder closes its frame. */
  readonly revoked: boolean;
  /** The frame is gone (or never came): the host is free of this version. */
  release(): void;
}

interface Held extends HostLease {
  revoked: boolean;
  close(): void;
  released: Promise<void>;
}

const leases = new Map<string, Set<Held>>();

/**
 * Waits until no frame of another version holds the host (asking each to
 * close), then holds it for this version. `close` is how this holder is asked.
 */
export async function leaseHost(host: string, version: string, close: () => void): Promise<HostLease> {
  for (;;) {
    const others = [...(leases.get(host) ?? [])].filter((lease) => lease.version !== version);
    if (others.length === 0) break;
    for (const other of others) {
      if (other.revoked) continue;
      other.revoked = true;
      other.close();
    }
    await Promise.all(others.map((other) => other.released));
  }
  let done!: () => void;
  const lease: Held = {
    host, version, revoked: false, close,
    released: new Promise<void>((resolve) => (done = resolve)),
    release() {
      const held = leases.get(host);
      held?.delete(lease);
      if (held?.size === 0) leases.delete(host);
      done();
    },
  };
  let held = leases.get(host);
  if (!held) leases.set(host, (held = new Set()));
  held.add(lease);
  return lease;
}
