// The small pieces every encryption screen is drawn with: card, fields, link
// buttons, texts in the error and success colours, and the lock icon. All
// colours and sizes come from the theme tokens.
import type { CSSProperties, InputHTMLAttributes, ReactNode } from 'react';
import './encryption.css';

export const card: CSSProperties = {
  width: '100%',
  maxWidth: 440,
  boxSizing: 'border-box',
  padding: '28px 28px 20px',
  background: 'var(--qv-bg-elev)',
  border: '1px solid var(--qv-border)',
  borderRadius: 'var(--qv-r-3)',
  boxShadow: 'var(--qv-shadow-2)',
  color: 'var(--qv-fg)',
  display: 'flex',
  flexDirection: 'column',
  gap: 14,
};

export const heading: CSSProperties = {
  margin: 0,
  fontSize: 17,
  fontWeight: 600,
  lineHeight: 1.3,
  display: 'flex',
  alignItems: 'center',
  gap: 8,
  color: 'var(--qv-fg)',
};

export const bodyText: CSSProperties = { margin: 0, color: 'var(--qv-fg-2)', fontSize: 'var(--qv-fz-ui)', lineHeight: 1.55 };
export const metaText: CSSProperties = { ...bodyText, color: 'var(--qv-fg-3)', fontSize: 'var(--qv-fz-meta)' };
export const sectionLabel: CSSProperties = {
  margin: 0,
  fontSize: 'var(--qv-fz-meta)',
  fontWeight: 700,
  letterSpacing: '0.06em',
  textTransform: 'uppercase',
  color: 'var(--qv-fg-3)',
};

export const row: CSSProperties = { display: 'flex', alignItems: 'center', gap: 10, flexWrap: 'wrap' };

const inputStyle: CSSProperties = {
  height: 32,
  boxSizing: 'border-box',
  width: '100%',
  padding: '0 10px',
  background: 'var(--qv-bg)',
  color: 'var(--qv-fg)',
  border: '1px solid var(--qv-border-strong)',
  borderRadius: 'var(--qv-r-2)',
  font: 'inherit',
  fontSize: 'var(--qv-fz-ui)',
};

/** A text or password input whose accessible name is its label. */
export function Field({ label, hideLabel = false, ...rest }: { label: string; hideLabel?: boolean } & InputHTMLAttributes<HTMLInputElement>) {
  return (
    <label style={{ display: 'flex', flexDirection: 'column', gap: 5, fontSize: 'var(--qv-fz-meta)', color: 'var(--qv-fg-2)' }}>
      <span style={hideLabel ? visuallyHidden : undefined}>{label}</span>
      <input className="qv-enc-input" aria-label={label} style={inputStyle} {...rest} />
    </label>
  );
}

export const visuallyHidden: CSSProperties = {
  position: 'absolute',
  width: 1,
  height: 1,
  overflow: 'hidden',
  clip: 'rect(0 0 0 0)',
  whiteSpace: 'nowrap',
};

export const linkButtonStyle: CSSProperties = {
  background: 'none',
  border: 'none',
  padding: 0,
  // Secondary text with an underline reads in every palette; some accents are too dark on a dark card.
  color: 'var(--qv-fg-2)',
  textDecoration: 'underline',
  textDecorationColor: 'var(--qv-border-strong)',
  textUnderlineOffset: 3,
  cursor: 'pointer',
  font: 'inherit',
  fontSize: 'var(--qv-fz-ui)',
};

/** A router link inside running text; the same look as the link buttons, for the same reason. */
export const textLinkStyle: CSSProperties = {
  color: 'var(--qv-fg)',
  textDecoration: 'underline',
  textDecorationColor: 'var(--qv-fg-3)',
  textUnderlineOffset: 3,
};

/** Three softly pulsing dots: work goes on in the background. Still for those who ask for less motion. */
export function WorkingDots() {
  return (
    <span className="qv-enc-dots" aria-hidden="true">
      <span />
      <span />
      <span />
    </span>
  );
}

export function LinkButton({ children, onClick, disabled }: { children: ReactNode; onClick: () => void; disabled?: boolean }) {
  return (
    <button type="button" className="qv-enc-link" style={{ ...linkButtonStyle, opacity: disabled ? 0.5 : 1 }} onClick={onClick} disabled={disabled}>
      {children}
    </button>
  );
}

export function ErrorText({ children }: { children: ReactNode }) {
  return (
    <p role="alert" style={{ ...bodyText, color: 'var(--qv-err)' }}>
      {children}
    </p>
  );
}

export function LockIcon({ size = 16 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <rect x="3" y="11" width="18" height="11" rx="2" ry="2" />
      <path d="M7 11V7a5 5 0 0 1 10 0v4" />
    </svg>
  );
}
