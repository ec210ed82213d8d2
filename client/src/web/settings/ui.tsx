// The small building blocks every settings page is made of.
import type { ReactNode } from 'react';
import './settings.css';

export function SettingsPageFrame({ screen, title, actions, children }: { screen: string; title: string; actions?: ReactNode; children: ReactNode }) {
  return (
    <div data-screen={screen} className="qv-settings-page">
      <div className="qv-settings-head">
        <h1>{title}</h1>
        {actions}
      </div>
      {children}
    </div>
  );
}

export function Section({ label, children, testId }: { label?: string; children: ReactNode; testId?: string }) {
  return (
    <section className="qv-settings-section" data-section={testId}>
      {label && <h2 className="qv-settings-label">{label}</h2>}
      {children}
    </section>
  );
}

export function ErrorLine({ text }: { text: string | null }) {
  return text ? <p className="qv-settings-error" role="alert">{text}</p> : null;
}

export const errorText = (error: unknown, fallback: string): string =>
  error instanceof Error && error.message ? error.message : typeof error === 'string' && error ? error : fallback;
