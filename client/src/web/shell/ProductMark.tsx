// Our mark: a ring with a tail, drawn in the current text colour.
export interface ProductMarkProps {
  size?: number;
  label?: string;
}

export function ProductMark({ size = 18, label }: ProductMarkProps) {
  const a11y = label ? { role: 'img', 'aria-label': label } : { 'aria-hidden': true as const };
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      viewBox="0 0 764.79 788.36"
      height={size}
      width={size * 0.9701}
      fill="currentColor"
      {...a11y}
    >
      {label ? <title>{label}</title> : null}
      <g transform="translate(382.4 394.18)">
        <path d="M0-360C-199-360-360-199-360 0S-199 360 0 360 360 199 360 0 199-360 0-360zm0 130c127 0 230 103 230 230S127 230 0 230-230 127-230 0-127-230 0-230z" />
        <path d="M170 150L372 352 312 392 120 210z" />
      </g>
    </svg>
  );
}
