// What a fork confirmation lists before anything lands: where the app comes
// from, which version, the folder it lands in and the origins it may reach.
import type { ForkConfirmation } from '../../../shared/apps/gallery-fork.ts';

export interface ForkConfirmBodyProps {
  /** `@handle/slug` for a gallery app, the address for one fetched from a URL. */
  origin: string;
  version: string;
  hosts: readonly string[];
  texts: Pick<ForkConfirmation, 'landsIn' | 'hostsNote' | 'note'>;
}

const value = { margin: 0, overflowWrap: 'anywhere' } as const;

export function ForkConfirmBody({ origin, version, hosts, texts }: ForkConfirmBodyProps) {
  return (
    <>
      <dl data-testid="fork-facts" style={{ display: 'grid', gridTemplateColumns: 'max-content 1fr', gap: '4px 14px', margin: '0 0 10px' }}>
        <dt>From</dt><dd style={value}>{origin}</dd>
        <dt>Version</dt><dd style={value}>{`v${version}`}</dd>
        <dt>Lands in</dt><dd style={value}><code>{texts.landsIn}</code></dd>
        {hosts.length > 0 && (
          <>
            <dt>Talks to</dt>
            <dd style={value}>
              <ul style={{ margin: 0, padding: 0, listStyle: 'none' }}>{hosts.map((h) => <li key={h}><code>{h}</code></li>)}</ul>
            </dd>
          </>
        )}
      </dl>
      <p className="qv-apps-muted">{texts.hostsNote}</p>
      <p className="qv-apps-muted">{texts.note}</p>
    </>
  );
}
