// The "Agent seats" section of the People page: admins create a seat (new
// keys made here, the workspace key handed to it), see the credential once
// packed into a seat file, grant a seat that lacks the key, and revoke.
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { Bot, Check, KeyRound, Plus, Trash2 } from 'lucide-react';
import { encodeAgentCredential } from '../../shared/agents/agent-credential.ts';
import { apiErrorMessage } from '../../shared/api/request.ts';
import { workspaceGrant } from '../../shared/crypto/grants.ts';
import { generateIdentity, publicIdentity, type Identity } from '../../shared/crypto/identity.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { Button } from '../shell/Button.tsx';
import { errorLine, fieldStyle, type ConfirmRequest } from '../files/dialogs.tsx';
import {
  HAND_OFF, mcpSetupLine, relativeTime, savedSeatName, seatFileName, seatFileText, serviceBase, terminalSetupLine,
} from './seatFile.ts';

export interface SeatRow {
  id: string;
  name: string;
  userId: string;
  workspaceId: string;
  tokenPrefix: string;
  lastUsedAt: string | null;
  hasKey: boolean;
}

export interface SeatsApi {
  listAgentSeats(id: string): Promise<{ seats: SeatRow[] }>;
  createAgentSeat(id: string, fields: { name: string; boxPublicKey: string; signPublicKey: string }): Promise<{ seat: SeatRow; token: string }>;
  revokeAgentSeat(id: string, seatId: string): Promise<unknown>;
  listWorkspaceKeys(id: string): Promise<{ participants?: { userId: string; boxPublicKey?: string; signPublicKey?: string }[] }>;
  putWorkspaceKeyGrants(id: string, grants: { userId: string; wrappedKey: string }[]): Promise<unknown>;
}

/** Where this device's secrets come from: the unlocked identity and the workspace key. */
export interface SeatKeys {
  identity(): Promise<Identity | null>;
  workspaceKey(): Promise<Uint8Array | null>;
}

export interface AgentSeatsPanelProps {
  workspace: { id: string; name: string };
  userId: string | null;
  isAdmin: boolean;
  api: SeatsApi;
  keys: SeatKeys;
  /** The service base URL the credential names. */
  serviceUrl: string;
  confirm: (request: Omit<ConfirmRequest, 'resolve'>) => Promise<boolean>;
  /** Saves the seat file; the browser's download by default. */
  download?: (name: string, text: string) => void;
  copy?: (text: string) => Promise<void>;
}

const GRANT_TIP = 'This seat cannot decrypt anything until an admin hands it the workspace key';
const muted = { color: 'var(--qv-text-secondary)', fontSize: 'var(--qv-font-size-meta)' } as const;
const mono = { fontFamily: 'var(--qv-mono)' } as const;

function browserDownload(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/markdown' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function CopyBlock({ label, text, prose, copied, onCopy }: {
  label: string; text: string; prose?: boolean; copied: boolean; onCopy: () => void;
}) {
  return (
    <div style={{ display: 'grid', gap: 4 }}>
      <div style={muted}>{label}</div>
      <div style={{ display: 'flex', gap: 8, alignItems: 'center', background: 'var(--qv-bg-sub)', border: '1px solid var(--qv-border)', borderRadius: 6, padding: 8 }}>
        <div data-copy={label} style={{ flex: 1, overflowWrap: 'anywhere', ...(prose ? {} : mono), fontSize: 'var(--qv-font-size-meta)' }}>{text}</div>
        <Button size="sm" variant="secondary" onClick={onCopy}>{copied ? 'Copied' : 'Copy'}</Button>
      </div>
    </div>
  );
}

function CredentialPanel({ workspace, seatName, credential, serviceUrl, download, copy, onDone }: {
  workspace: { id: string; name: string }; seatName: string; credential: string; serviceUrl: string;
  download: (name: string, text: string) => void; copy: (text: string) => Promise<void>; onDone: () => void;
}) {
  const [downloaded, setDownloaded] = useState(false);
  const [byHand, setByHand] = useState(false);
  const [copiedLabel, setCopiedLabel] = useState<string | null>(null);
  const fileName = seatFileName(workspace.name, seatName);
  // It opens below the list, often out of sight; the credential must not go unnoticed.
  const shown = useCallback((panel: HTMLElement | null) => panel?.scrollIntoView?.({ block: 'start' }), []);
  const revealed = useCallback((blocks: HTMLElement | null) => blocks?.scrollIntoView?.({ block: 'nearest' }), []);
  const copyBlock = (label: string, text: string, prose = false) => (
    <CopyBlock
      label={label} text={text} prose={prose} copied={copiedLabel === label}
      onCopy={() => void copy(text).then(() => {
        setCopiedLabel(label);
        setTimeout(() => setCopiedLabel((now) => (now === label ? null : now)), 1500);
      })}
    />
  );
  return (
    <section ref={shown} aria-label="Seat credential" style={{ display: 'grid', gap: 10, border: '1px solid var(--qv-border)', borderRadius: 8, padding: 12 }}>
      <h3 style={{ margin: 0, fontSize: 14 }}>“{seatName}” can now reach {workspace.name}</h3>
      <p style={{ margin: 0, ...muted }}>
        Save the seat file and give it to your agent. It holds the seat’s token and private keys, it says which workspace they open, and it carries the commands to set the agent up. This is the only time any of it is shown; we keep no copy.
      </p>
      <div style={{ display: 'flex', gap: 8, alignItems: 'center', flexWrap: 'wrap' }}>
        <Button size="sm" onClick={() => {
          download(fileName, seatFileText({ workspace, seatName, api: serviceUrl, credential, issuedAt: new Date() }));
          setDownloaded(true);
        }}>
          {downloaded ? 'Download again' : 'Download the seat file'}
        </Button>
        <span style={{ ...mono, ...muted }}>{fileName}</span>
      </div>
      {copyBlock('Then tell your agent', HAND_OFF, true)}
      <p style={{ margin: 0, ...muted }}>Delete the file once the agent is set up, and revoke the seat here if it ever gets away from you.</p>
      <div>
        <Button size="sm" variant="secondary" aria-expanded={byHand} onClick={() => setByHand(!byHand)}>Set it up by hand instead</Button>
      </div>
      {byHand && (
        <div ref={revealed} style={{ display: 'grid', gap: 8 }}>
          {copyBlock('Credential', credential)}
          {copyBlock('Terminal (the qv CLI)', terminalSetupLine(serviceUrl, credential, savedSeatName(workspace.name, seatName)))}
          {copyBlock('Claude Code (MCP)', mcpSetupLine(serviceUrl, credential))}
          <p style={{ margin: 0, ...muted }}>
            Then: <code>qv ls</code>, <code>qv write notes/todo.md</code>, <code>qv app draft push &lt;app&gt; ./my-app</code>. Everything it writes appears on your devices within seconds.
          </p>
        </div>
      )}
      <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
        <Button size="sm" variant={downloaded ? 'primary' : 'secondary'} onClick={onDone}>Done</Button>
        {!downloaded && <span style={muted}>Nothing is saved yet. Done hides the credential for good.</span>}
      </div>
    </section>
  );
}

export function AgentSeatsPanel(props: AgentSeatsPanelProps) {
  const { workspace, userId, isAdmin, api, keys, serviceUrl, confirm } = props;
  const download = props.download ?? browserDownload;
  const copy = props.copy ?? ((text: string) => navigator.clipboard.writeText(text));
  const [seats, setSeats] = useState<SeatRow[]>([]);
  const [formOpen, setFormOpen] = useState(false);
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [created, setCreated] = useState<{ name: string; credential: string } | null>(null);
  const base = serviceBase(serviceUrl);

  const reload = useCallback(async () => {
    if (!isAdmin) return;
    try {
      setSeats((await api.listAgentSeats(workspace.id)).seats ?? []);
    } catch {
      // the list stays as it was
    }
  }, [api, isAdmin, workspace.id]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const sealFor = (key: Uint8Array, identity: Identity, recipient: { boxPublicKey: string; signPublicKey: string }) =>
    workspaceGrant(key, recipient, workspace.id, identity);

  async function create() {
    if (!userId) return;
    setBusy(true);
    setError(null);
    try {
      let step: { identity: Identity; key: Uint8Array; seatIdentity: Identity; seat: SeatRow };
      try {
        await initCrypto();
        const identity = await keys.identity();
        if (!identity) throw new Error('Your encryption identity is locked on this device. Unlock it, then try again.');
        const key = await keys.workspaceKey();
        if (!key) throw new Error('You don’t hold this workspace’s key on this device yet, so you can’t hand it to a seat.');
        const seatIdentity = generateIdentity();
        const made = await api.createAgentSeat(workspace.id, { name: name.trim(), ...publicIdentity(seatIdentity) });
        const credential = encodeAgentCredential({ api: base, workspaceId: workspace.id, token: made.token, identity: seatIdentity });
        setCreated({ name: name.trim(), credential });
        setFormOpen(false);
        setName('');
        step = { identity, key, seatIdentity, seat: made.seat };
      } catch (err) {
        setError((err as Error)?.message || 'Could not create the seat.');
        return;
      }
      try {
        const wrappedKey = sealFor(step.key, step.identity, publicIdentity(step.seatIdentity));
        await api.putWorkspaceKeyGrants(workspace.id, [{ userId: step.seat.userId, wrappedKey }]);
      } catch (err) {
        setError(`The seat was made but could not be given the workspace key yet (${apiErrorMessage(err, 'grant failed')}). Use “Grant key” on its row.`);
      }
      await reload();
    } finally {
      setBusy(false);
    }
  }

  async function grant(seat: SeatRow) {
    setBusy(true);
    setError(null);
    try {
      await initCrypto();
      const identity = await keys.identity();
      if (!identity) throw new Error('Your encryption identity is locked on this device.');
      const key = await keys.workspaceKey();
      if (!key) throw new Error('You don’t hold this workspace’s key on this device yet.');
      const roster = await api.listWorkspaceKeys(workspace.id);
      const entry = roster.participants?.find((p) => p.userId === seat.userId);
      if (!entry?.boxPublicKey || !entry.signPublicKey) throw new Error('This seat has no published keys; revoke it and make a new one.');
      const wrappedKey = sealFor(key, identity, { boxPublicKey: entry.boxPublicKey, signPublicKey: entry.signPublicKey });
      await api.putWorkspaceKeyGrants(workspace.id, [{ userId: seat.userId, wrappedKey }]);
      await reload();
    } catch (err) {
      setError(apiErrorMessage(err, 'Could not grant the key.'));
    } finally {
      setBusy(false);
    }
  }

  async function revoke(seat: SeatRow) {
    const body: ReactNode = (
      <>
        <b>{seat.name}</b> stops receiving anything from {workspace.name} right away, and its token stops working. What it already synced stays on its side; nothing it wrote is removed.
      </>
    );
    if (!(await confirm({ title: 'Revoke this agent seat?', body, confirmLabel: 'Revoke', tone: 'danger' }))) return;
    try {
      await api.revokeAgentSeat(workspace.id, seat.id);
      setSeats((rows) => rows.filter((row) => row.id !== seat.id));
    } catch (err) {
      setError(apiErrorMessage(err, 'Could not revoke the seat.'));
    }
  }

  return (
    <section aria-label="Agent seats" style={{ display: 'grid', gap: 10 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <h2 style={{ margin: 0, fontSize: 15, flex: 1 }}>Agent seats</h2>
        {isAdmin && !formOpen && (
          <Button size="sm" variant="secondary" onClick={() => { setFormOpen(true); setCreated(null); }}>
            <Plus size={14} aria-hidden style={{ verticalAlign: -2, marginRight: 4 }} />Add agent seat
          </Button>
        )}
      </div>
      <p style={{ margin: 0, ...muted }}>
        A seat lets an agent read and write this workspace through the server, encrypted and signed like any member, with no Quorvane app running.
      </p>
      {isAdmin && seats.map((seat) => (
        <div key={seat.id} data-seat={seat.id} style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '6px 0', borderTop: '1px solid var(--qv-border)' }}>
          <Bot size={18} aria-hidden />
          <div style={{ flex: 1, minWidth: 0 }}>
            <div>{seat.name}</div>
            <div style={muted}>
              <span style={mono}>{seat.tokenPrefix}…</span>
              {seat.lastUsedAt ? ` · used ${relativeTime(seat.lastUsedAt)}` : ' · never used'}
            </div>
          </div>
          {seat.hasKey ? (
            <span style={{ ...muted, display: 'inline-flex', gap: 4, alignItems: 'center' }}><Check size={14} aria-hidden />has key</span>
          ) : (
            <Button size="sm" variant="secondary" title={GRANT_TIP} disabled={busy || !isAdmin} onClick={() => void grant(seat)}>
              <KeyRound size={14} aria-hidden style={{ verticalAlign: -2, marginRight: 4 }} />grant key
            </Button>
          )}
          <Button size="sm" variant="secondary" title="Revoke" aria-label="Revoke" onClick={() => void revoke(seat)}>
            <Trash2 size={14} aria-hidden />
          </Button>
        </div>
      ))}
      {formOpen && (
        <form
          aria-label="New agent seat"
          style={{ display: 'grid', gap: 8, border: '1px solid var(--qv-border)', borderRadius: 8, padding: 12 }}
          onSubmit={(event) => { event.preventDefault(); void create(); }}
        >
          <div style={{ fontWeight: 600 }}>New agent seat in {workspace.name}</div>
          <label style={{ display: 'grid', gap: 4 }}>
            <span style={muted}>Name</span>
            <input autoFocus value={name} placeholder="Claude on the laptop" onChange={(e) => setName(e.target.value)} style={fieldStyle} />
          </label>
          <p style={{ margin: 0, ...muted }}>
            The seat reads and writes {workspace.name} and nothing else. It cannot see your other workspaces, the people in them, or billing.
          </p>
          <div style={{ display: 'flex', gap: 8 }}>
            <Button type="submit" disabled={busy || name.trim() === ''}>{busy ? 'Creating…' : 'Create seat'}</Button>
            <Button variant="secondary" onClick={() => { setFormOpen(false); setError(null); }}>Cancel</Button>
          </div>
        </form>
      )}
      {created && (
        <CredentialPanel
          workspace={workspace} seatName={created.name} credential={created.credential} serviceUrl={base}
          download={download} copy={copy} onDone={() => setCreated(null)}
        />
      )}
      {error && <p role="alert" style={errorLine}>{error}</p>}
    </section>
  );
}
