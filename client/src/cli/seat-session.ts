// Acting as an agent seat straight against the service. This build answers
// what needs no workspace connection (the workspace list and app links); the
// operations that open the workspace are refused with a plain sentence.
import { publicIdentity } from '../shared/crypto/identity.ts';
import type { AgentCredential } from '../shared/agents/agent-credential.ts';

export const SEAT_SESSION_UNAVAILABLE =
  'this qv cannot open a workspace as an agent seat yet; turn on "Allow local agent access" in the desktop app (Settings → Storage) and run without a seat';

function nonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

export class SeatSession {
  readonly cred: AgentCredential;

  constructor(cred: AgentCredential) {
    this.cred = cred;
  }

  whoami(): { workspaceId: string; api: string; signPublicKey: string } {
    return { workspaceId: this.cred.workspaceId, api: this.cred.api, signPublicKey: publicIdentity(this.cred.identity).signPublicKey };
  }

  appUrl(name: string, version?: string): string {
    const base = `${this.cred.api}/w/${this.cred.workspaceId}/app/${encodeURIComponent(name)}`;
    return version ? `${base}?v=${encodeURIComponent(version)}` : base;
  }

  async run(op: string, args: Record<string, unknown> = {}): Promise<unknown> {
    if (op === 'workspaces') return { workspaces: await this.workspaces() };
    if (op === 'app-url') {
      if (!nonEmptyText(args.name)) throw new Error('app name required');
      if (!/^[a-z0-9][a-z0-9.-]*$/.test(args.name)) {
        throw new Error(`"${args.name}" is not an app name (lowercase letters, digits, dots, hyphens)`);
      }
      const version = nonEmptyText(args.version) ? args.version : undefined;
      return { name: args.name, url: this.appUrl(args.name, version) };
    }
    throw new Error(SEAT_SESSION_UNAVAILABLE);
  }

  /** Nothing is opened in this build, so there is nothing to close. */
  async end(): Promise<void> {}

  private async workspaces(): Promise<{ id: string; name: string; handle?: string; attached: boolean }[]> {
    const res = await fetch(`${this.cred.api}/api/workspaces`, { headers: { authorization: `Bearer ${this.cred.token}` } });
    const text = await res.text().catch(() => '');
    if (!res.ok) throw new Error(`${res.status}: ${text}`);
    const body = JSON.parse(text);
    const rows: any[] = Array.isArray(body) ? body : Array.isArray(body?.workspaces) ? body.workspaces : [];
    return rows.map((row) => ({
      id: String(row.id),
      name: nonEmptyText(row.name) ? row.name : 'Workspace',
      ...(nonEmptyText(row.slug) ? { handle: row.slug } : {}),
      attached: row.id === this.cred.workspaceId,
    }));
  }
}
