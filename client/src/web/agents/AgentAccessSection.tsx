// The Storage tab's "Local agent access" section: the switch of the local
// agent bridge, and what to hand a terminal or an agent once it is on.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { CopyButton } from '../shell/CopyButton.tsx';
import { usePlatform } from '../shell/PlatformContext.tsx';
import { agentAccessWanted, disableAgentAccess, enableAgentAccess, type AgentEndpoint } from './agentBridge.ts';
import { AGENT_INIT_PROMPT, AGENT_TERMINAL_SNIPPET, MCP_ADD_COMMAND } from './agentTexts.ts';

const codeBlock: CSSProperties = {
  margin: '6px 0 0',
  padding: 10,
  whiteSpace: 'pre-wrap',
  fontFamily: 'var(--qv-mono, monospace)',
  fontSize: 'var(--qv-fz-mono, 12px)',
  lineHeight: 1.5,
  background: 'var(--qv-bg-raised)',
  border: '1px solid var(--qv-border)',
  borderRadius: 5,
};

// The off track is the faint text colour, so the knob stands out in light and dark alike.
const switchTrack: CSSProperties = {
  flex: 'none',
  width: 40,
  height: 22,
  padding: 0,
  borderRadius: 11,
  border: 'none',
  position: 'relative',
  transition: 'background 120ms',
};

const switchKnob: CSSProperties = {
  position: 'absolute',
  top: 3,
  width: 16,
  height: 16,
  borderRadius: 8,
  background: 'var(--qv-accent-fg, #fff)',
  boxShadow: 'var(--qv-shadow-1)',
  transition: 'left 120ms',
};

function CopyBlock({ title, text }: { title: string; text: string }) {
  return (
    <div style={{ marginTop: 16 }}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <strong>{title}</strong>
        <CopyButton size="sm" variant="secondary" text={text} />
      </div>
      <pre style={codeBlock}>{text}</pre>
    </div>
  );
}

function EndpointPanel({ endpoint }: { endpoint: AgentEndpoint }) {
  return (
    <div data-testid="agent-endpoint" style={{ marginTop: 12, padding: 12, border: '1px solid var(--qv-border)', borderRadius: 6 }}>
      <p style={{ marginTop: 0 }}>
        The app installed the CLI + MCP shim at <code>~/.quorvane/</code> and they read the endpoint (
        <code>{`127.0.0.1:${endpoint.port}`}</code>) + token automatically, with no PATH or setup. It works while the app is
        open and unlocked.
      </p>
      <h3 style={{ fontSize: 14 }}>What an agent can do</h3>
      <ul>
        <li>
          <strong>Read and write files</strong> in any workspace, through the same path the app uses, so edits sync and encrypt identically.
        </li>
        <li>
          <strong>Build apps with you</strong>, through an agent seat rather than this bridge. A seat writes into an app's draft from
          anywhere, and <strong>Build</strong> shows the draft running beside its files while the agent keeps working.
        </li>
      </ul>
      <p style={{ marginBottom: 0 }}>It can't reach your login, billing, or another device: only this app's workspaces, while it's running.</p>
    </div>
  );
}

export function AgentAccessSection() {
  const platform = usePlatform();
  const [on, setOn] = useState(agentAccessWanted);
  const [endpoint, setEndpoint] = useState<AgentEndpoint | null>(null);
  const [busy, setBusy] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // Shown while on without a known endpoint: (re)start the bridge, which also
  // brings back one the program lost at its last start.
  useEffect(() => {
    if (platform !== 'desktop' || !on || endpoint) return;
    enableAgentAccess().then(
      (reply) => {
        if (live.current) setEndpoint(reply);
      },
      () => {},
    );
  }, [platform, on, endpoint]);

  if (platform !== 'desktop') return null;

  const toggle = async () => {
    if (busy) return;
    setBusy(true);
    try {
      if (on) {
        await disableAgentAccess();
        if (live.current) {
          setOn(false);
          setEndpoint(null);
        }
      } else {
        const reply = await enableAgentAccess();
        if (live.current) {
          setEndpoint(reply);
          setOn(true);
        }
      }
    } catch {
      // the switch stays as it was
    }
    if (live.current) setBusy(false);
  };

  return (
    <section data-section="local-agent-access" style={{ marginTop: 24, maxWidth: 760 }}>
      <h2 style={{ fontSize: 16 }}>Local agent access</h2>
      <div style={{ display: 'flex', alignItems: 'center', gap: 16, padding: 12, border: '1px solid var(--qv-border)', borderRadius: 6 }}>
        <div style={{ flex: 1 }}>
          <div style={{ fontWeight: 500 }}>Allow local agent access</div>
          <div style={{ marginTop: 2, color: 'var(--qv-text-secondary)', fontSize: 'var(--qv-font-size-meta)', lineHeight: 1.45 }}>
            {on ? 'On · ' : 'Off · '}
            A local tool or AI agent (the qv CLI or an MCP server) can read and edit files in the workspace you have open. Loopback
            only, requires the token below, and only works while the app is unlocked.
          </div>
        </div>
        <button
          type="button"
          role="switch"
          aria-checked={on}
          aria-label="Allow local agent access"
          disabled={busy}
          onClick={() => void toggle()}
          style={{ ...switchTrack, background: on ? 'var(--qv-accent)' : 'var(--qv-fg-4)', opacity: busy ? 0.5 : 1, cursor: busy ? 'default' : 'pointer' }}
        >
          <span style={{ ...switchKnob, left: on ? 21 : 3 }} />
        </button>
      </div>
      {on && endpoint && <EndpointPanel endpoint={endpoint} />}
      <CopyBlock title="Try it from your terminal" text={AGENT_TERMINAL_SNIPPET} />
      <CopyBlock title="Hand this to an agent to get started" text={AGENT_INIT_PROMPT} />
      <p style={{ marginTop: 8, marginBottom: 0 }}>
        It'll check the connection, show your workspaces, and ask which one to work in. Prefer native MCP tools?
      </p>
      <pre style={codeBlock}>{MCP_ADD_COMMAND}</pre>
    </section>
  );
}
