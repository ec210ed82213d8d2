import type { ButtonHTMLAttributes, CSSProperties } from 'react';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: 'primary' | 'secondary';
  size?: 'md' | 'sm';
}

const VARIANTS: Record<'primary' | 'secondary', CSSProperties> = {
  primary: { background: 'var(--qv-accent)', color: 'var(--qv-accent-fg)', border: 'none' },
  secondary: {
    background: 'var(--qv-bg-raised)',
    color: 'var(--qv-text-secondary)',
    borderWidth: 1,
    borderStyle: 'solid',
    borderColor: 'var(--qv-border)',
  },
};

const SIZES: Record<'md' | 'sm', CSSProperties> = {
  md: { height: 32, padding: '0 14px', fontSize: 'var(--qv-font-size-ui)' },
  sm: { height: 28, padding: '0 12px', fontSize: 'var(--qv-font-size-meta)' },
};

export function Button({ variant = 'primary', size = 'md', type = 'button', style, disabled, ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      disabled={disabled}
      style={{
        ...VARIANTS[variant],
        ...SIZES[size],
        borderRadius: 5,
        fontWeight: 500,
        whiteSpace: 'nowrap',
        opacity: disabled ? 0.5 : 1,
        cursor: disabled ? 'default' : 'pointer',
        ...style,
      }}
      {...rest}
    />
  );
}
