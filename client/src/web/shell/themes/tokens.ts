// The 21 colour tokens every screen is drawn from, with the editor's labels.

export const COLOR_TOKEN_LABELS: [string, string][] = [
  ['--qv-bg', 'Background'],
  ['--qv-bg-sub', 'Background · subtle'],
  ['--qv-bg-deep', 'Background · deep'],
  ['--qv-bg-elev', 'Surface'],
  ['--qv-bg-hover', 'Hover'],
  ['--qv-bg-sel', 'Selection'],
  ['--qv-fg', 'Text'],
  ['--qv-fg-2', 'Text · secondary'],
  ['--qv-fg-3', 'Text · muted'],
  ['--qv-fg-4', 'Text · faint'],
  ['--qv-border', 'Border'],
  ['--qv-border-strong', 'Border · strong'],
  ['--qv-divider', 'Divider'],
  ['--qv-accent', 'Accent'],
  ['--qv-accent-soft', 'Accent · soft'],
  ['--qv-accent-fg', 'Accent · text'],
  ['--qv-ok', 'Success'],
  ['--qv-warn', 'Warning'],
  ['--qv-err', 'Error'],
  ['--qv-z-apps', 'Apps zone'],
  ['--qv-z-apps-soft', 'Apps zone · soft'],
];

export const COLOR_TOKENS: string[] = COLOR_TOKEN_LABELS.map(([token]) => token);

export const FONT_PROPERTIES = ['--qv-sans', '--qv-mono', '--qv-serif'];

export type ThemePalette = Record<string, string>;

export interface ThemeDefinition {
  light: ThemePalette;
  dark: ThemePalette;
}

export type Mode = 'light' | 'dark';

export const CUSTOM_THEME = 'Custom';

export function isThemeDefinition(value: unknown): value is ThemeDefinition {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return false;
  const v = value as Record<string, unknown>;
  const isPalette = (p: unknown) => !!p && typeof p === 'object' && !Array.isArray(p);
  return isPalette(v.light) && isPalette(v.dark);
}
