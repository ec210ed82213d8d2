// The encryption test harness page: a scratch document synced through the
// real relay, the frames as the relay sees them, and the key controls.
import { useEffect, useState, type FormEvent } from 'react';
import { RecoveryKeyPanel } from '../encryption/RecoveryKeyPanel.tsx';
import { sha512Key } from '../../shared/crypto/primitives.ts';
import { initCrypto } from '../../shared/crypto/sodium.ts';
import { SCRATCH_WIRE_ID, type E2eeHarness } from './e2eeHarness.ts';
import { field, pageStyle, panel, smallButton } from './LogPanel.tsx';
import { OrgMembersPanel } from './OrgMembersPanel.tsx';
import { operatorRelayUrl, type OperatorWorkspace } from './selfTest.ts';
import { useE2eeHarness } from './useE2eeHarness.ts';
import { useIdentityKeys } from './useIdentityKeys.ts';
import type { RelaySocketFactory } from './verifyClient.ts';

export interface EncryptionTestPageProps {
  workspace: OperatorWorkspace;
  currentUser: { id: string; name?: string };
  desktopAuth: { serverUrl: string; token: string } | null;
  defaultPassphrase?: string;
  socket?: RelaySocketFactory;
}

type Source = 'org' | 'passphrase';

function usePassphraseKey(passphrase: string, on: boolean): Uint8Array | null {
  const [key, setKey] = useState<Uint8Array | null>(null);
  useEffect(() => {
    let live = true;
    setKey(null);
    if (on && passphrase !== '') void initCrypto().then(() => live && setKey(sha512Key(new TextEncoder().encode(passphrase))));
    return () => {
      live = false;
    };
  }, [passphrase, on]);
  return key;
}

/** A plain editor over the shared text: local edits become minimal Yjs changes. */
function ScratchEditor({ harness }: { harness: E2eeHarness }) {
  const [text, setText] = useState(() => harness.ytext.toString());
  useEffect(() => {
    const update = () => setText(harness.ytext.toString());
    update();
    harness.ytext.observe(update);
    return () => harness.ytext.unobserve(update);
  }, [harness]);
  const edit = (next: string) => {
    const old = harness.ytext.toString();
    let start = 0;
    while (start < old.length && start < next.length && old[start] === next[start]) start++;
    let end = 0;
    while (end < old.length - start && end < next.length - start && old[old.length - 1 - end] === next[next.length - 1 - end]) end++;
    harness.doc.transact(() => {
      harness.ytext.delete(start, old.length - start - end);
      harness.ytext.insert(start, next.slice(start, next.length - end));
    });
  };
  return <textarea aria-label="scratch document" value={text} onChange={(e) => edit(e.target.value)} rows={8} style={{ ...field, width: '100%', fontFamily: 'var(--qv-mono)', fontSize: 'var(--qv-fz-mono)', resize: 'vertical' }} />;
}

function PassphraseForm({ label, button, busy, onSubmit }: { label: string; button: string; busy: boolean; onSubmit: (value: string) => void }) {
  const [value, setValue] = useState('');
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onSubmit(value);
  };
  return (
    <form onSubmit={submit} style={{ display: 'flex', gap: 6 }}>
      <input type="password" style={field} aria-label={label} placeholder={label} value={value} onChange={(e) => setValue(e.target.value)} />
      <button type="submit" style={smallButton} disabled={busy}>{busy ? 'Working…' : button}</button>
    </form>
  );
}

export function EncryptionTestPage({ workspace, currentUser, desktopAuth, defaultPassphrase = '', socket }: EncryptionTestPageProps) {
  const [source, setSource] = useState<Source>('org');
  const [typed, setTyped] = useState(defaultPassphrase);
  const [applied, setApplied] = useState(defaultPassphrase);
  const [recovering, setRecovering] = useState(false);
  const [recoveryText, setRecoveryText] = useState('');
  const [changeOpen, setChangeOpen] = useState(false);
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const ids = useIdentityKeys(workspace.id, currentUser.id, source === 'org');
  const demoKey = usePassphraseKey(applied, source === 'passphrase');
  const key = source === 'org' ? ids.key : demoKey;
  const harness = useE2eeHarness({
    workspaceId: workspace.id, wireId: SCRATCH_WIRE_ID, key, wsUrl: operatorRelayUrl(workspace, desktopAuth),
    user: { id: currentUser.id, name: currentUser.name ?? currentUser.id }, socket,
  });
  const connection = harness?.connected ? 'Connected' : key ? 'Connecting…' : 'Waiting for key…';
  const locked = source === 'org' && (ids.status === 'needs-setup' || ids.status === 'needs-unlock');

  return (
    <div data-screen="E2eeTest" style={{ ...pageStyle, display: 'grid', gap: 14, maxWidth: 920 }}>
      <div>
        <h1 style={{ margin: '0 0 6px', fontSize: 18, fontWeight: 600 }}>End-to-end encryption test</h1>
        <p style={{ margin: 0, color: 'var(--qv-fg-2)' }}>
          A parallel harness that drives the real encrypted sync path. Open it in a second tab or device to collaborate; the relay only ever sees the ciphertext shown below. This does not touch your normal files.
        </p>
      </div>
      <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
        <span>Key source:</span>
        {(['org', 'passphrase'] as const).map((s) => (
          <label key={s} style={{ display: 'inline-flex', alignItems: 'center', gap: 5, marginLeft: 6 }}><input type="radio" style={{ margin: 0, accentColor: 'var(--qv-accent)' }} name="key-source" checked={source === s} onChange={() => setSource(s)} />{s === 'org' ? 'Org key (real hierarchy)' : 'Passphrase (demo)'}</label>
        ))}
      </div>
      <div style={{ ...panel, display: 'flex', gap: 14, flexWrap: 'wrap', alignItems: 'center' }} data-testid="harness-status">
        <strong>{connection}</strong>
        <span>content key <code>{harness?.keyFingerprint || '…'}</code></span>
        <span>{`${harness?.peers.length ?? 0} peer(s)`}</span>
        {harness?.peers.map((p) => (
          <span key={p.clientId}><span style={{ display: 'inline-block', width: 8, height: 8, borderRadius: 4, background: p.color, marginRight: 4 }} />{p.name}</span>
        ))}
        {source === 'org' ? (
          <span>identity <code>{ids.fingerprint || '…'}</code> {ids.status}</span>
        ) : (
          <form onSubmit={(e) => { e.preventDefault(); setApplied(typed); }} style={{ display: 'flex', gap: 6 }}>
            <input style={field} aria-label="passphrase" placeholder="passphrase" value={typed} onChange={(e) => setTyped(e.target.value)} />
            <button type="submit" style={smallButton}>apply</button>
          </form>
        )}
      </div>
      {locked && (
        <section style={panel}>
          <h2 style={{ margin: '0 0 6px', fontSize: 14 }}>{ids.status === 'needs-setup' ? 'Set an encryption passphrase' : 'Unlock with your encryption passphrase'}</h2>
          <p style={{ margin: '0 0 8px', color: 'var(--qv-fg-2)' }}>
            {ids.status === 'needs-setup'
              ? 'Separate from your login, this protects your encryption key. You’ll get a one-time recovery key.'
              : 'Enter the passphrase you set to unlock your key on this device. It’s cached locally after, so you won’t be asked again here.'}
          </p>
          {recovering && ids.status === 'needs-unlock' ? (
            <form onSubmit={(e) => { e.preventDefault(); void ids.submitRecoveryKey(recoveryText, typed); }} style={{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>
              <input style={field} aria-label="recovery key" placeholder="recovery key" value={recoveryText} onChange={(e) => setRecoveryText(e.target.value)} />
              <input type="password" style={field} aria-label="new passphrase" placeholder="new passphrase" value={typed} onChange={(e) => setTyped(e.target.value)} />
              <button type="submit" style={smallButton} disabled={ids.busy}>{ids.busy ? 'Working…' : 'Recover & set passphrase'}</button>
            </form>
          ) : (
            <PassphraseForm label="encryption passphrase" button={ids.status === 'needs-setup' ? 'Create' : 'Unlock'} busy={ids.busy} onSubmit={(v) => void ids.submitPassphrase(v)} />
          )}
          <div style={{ display: 'flex', gap: 12, marginTop: 8 }}>
            {ids.status === 'needs-unlock' && (
              <button type="button" style={smallButton} onClick={() => setRecovering(!recovering)}>{recovering ? 'Use passphrase instead' : 'Use recovery key instead'}</button>
            )}
            <button type="button" style={smallButton} onClick={() => void ids.forgotPassphrase()}>Lost passphrase and recovery key (re-key)</button>
          </div>
        </section>
      )}
      {source === 'org' && ids.message && <p style={{ margin: 0, color: ids.status === 'error' || locked ? 'var(--qv-err)' : 'var(--qv-fg-2)' }}>{ids.message}</p>}
      {harness?.error && <p style={{ margin: 0, color: 'var(--qv-err)' }}>{`Error: ${harness.error}`}</p>}
      {ids.recoveryKey && (
        <section style={panel}>
          <h2 style={{ margin: '0 0 6px', fontSize: 14 }}>Save your recovery key</h2>
          <p style={{ margin: '0 0 8px' }}>Shown once. Store it somewhere safe — it restores your key if you forget the passphrase.</p>
          <RecoveryKeyPanel recoveryKey={ids.recoveryKey} onDismiss={ids.dismissRecoveryKey} />
        </section>
      )}
      {source === 'org' && ids.status === 'ready' && ids.key && <OrgMembersPanel workspaceId={workspace.id} userId={currentUser.id} orgKey={ids.key} />}
      {source === 'org' && ids.status === 'ready' && (
        <section style={panel}>
          <button type="button" style={smallButton} onClick={() => setChangeOpen(!changeOpen)}>{`${changeOpen ? '▾' : '▸'} Change passphrase`}</button>
          {changeOpen && (
            <form onSubmit={(e) => { e.preventDefault(); void ids.changePassphrase(current, next); }} style={{ display: 'flex', gap: 6, flexWrap: 'wrap', marginTop: 8 }}>
              <input type="password" style={field} aria-label="current passphrase" placeholder="current passphrase" value={current} onChange={(e) => setCurrent(e.target.value)} />
              <input type="password" style={field} aria-label="new passphrase" placeholder="new passphrase" value={next} onChange={(e) => setNext(e.target.value)} />
              <button type="submit" style={smallButton} disabled={ids.busy}>{ids.busy ? 'Working…' : 'Change'}</button>
              <p style={{ margin: 0, color: 'var(--qv-fg-3)' }}>Re-wraps your key under a new passphrase (same identity, so grants are kept). Your recovery key is left unchanged. Requires the current passphrase.</p>
            </form>
          )}
        </section>
      )}
      {harness?.ready ? <ScratchEditor harness={harness} /> : key ? <p style={{ margin: 0 }}>connecting…</p> : null}
      <section style={panel} aria-label="Wire">
        <h2 style={{ margin: '0 0 8px', fontSize: 13 }}>{`Wire (what the relay sees) · last ${harness?.frames.length ?? 0} frames`}</h2>
        {!harness || harness.frames.length === 0 ? (
          <p style={{ margin: 0, color: 'var(--qv-fg-3)' }}>Type above to generate traffic…</p>
        ) : (
          <div style={{ fontFamily: 'var(--qv-mono)', fontSize: 11.5, display: 'grid', gap: 2 }}>
            {harness.frames.map((f) => (
              <div key={f.id} data-frame={f.dir} style={{ display: 'flex', gap: 8 }}>
                <span>{f.dir === 'send' ? '↑' : '↓'}</span>
                <span>{f.kind}</span>
                {f.dir === 'recv' && f.seq !== undefined && <span>{`#${f.seq}`}</span>}
                <span>{`${f.bytes}B`}</span>
                <span style={{ color: 'var(--qv-fg-3)' }}>{f.hexPreview}</span>
                {f.dir === 'recv' && !f.decrypted ? <span style={{ color: 'var(--qv-err)' }}>undecryptable</span>
                  : f.plaintextLeak ? <span style={{ color: 'var(--qv-err)' }}>PLAINTEXT LEAK</span>
                    : <span style={{ color: 'var(--qv-ok)' }}>no plaintext</span>}
              </div>
            ))}
          </div>
        )}
        <p style={{ margin: '8px 0 0', color: 'var(--qv-fg-3)' }}>
          Every outgoing frame is ciphertext with no plaintext match. Change the passphrase in one tab to see the other tab's frames become "undecryptable" — the relay can't bridge a wrong key.
        </p>
      </section>
    </div>
  );
}
