// Screens whose own issues have not landed yet: each names itself, so the
// route table can be exercised end to end before they exist.
import type { ReactNode } from 'react';

function Named({ screen, children }: { screen: string; children?: ReactNode }) {
  return (
    <main data-screen={screen} style={{ padding: 24, color: 'var(--qv-fg)' }}>
      <h1 style={{ fontSize: 18, marginTop: 0 }}>{screen}</h1>
      {children}
    </main>
  );
}

export const HelpView = () => <Named screen="Help" />;
export const NewWorkspacePage = () => <Named screen="New workspace" />;

/** Settings pages not built yet. */
export function SettingsTab({ tab, children }: { tab: string; children?: ReactNode }) {
  return <Named screen={`Settings › ${tab}`}>{children}</Named>;
}
