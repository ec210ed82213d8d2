// The app colour palette and the hue an app is drawn in.

export const APP_COLORS: Readonly<Record<string, number>> = {
  red: 8, orange: 28, amber: 45, yellow: 70, lime: 100, green: 145, teal: 175,
  cyan: 195, blue: 235, indigo: 265, violet: 288, magenta: 318, rose: 345,
};

export const APP_COLOR_NAMES: readonly string[] = Object.keys(APP_COLORS);

export function isAppColor(value: unknown): value is string {
  return typeof value === 'string' && Object.hasOwn(APP_COLORS, value);
}

/** The palette hue, else a hash of the seed that every device computes alike. */
export function appHue(color: unknown, seed: string): number {
  if (isAppColor(color)) return APP_COLORS[color];
  let h = 0;
  for (let i = 0; i < seed.length; i++) h = (Math.imul(h, 31) + seed.charCodeAt(i)) >>> 0;
  return h % 360;
}
