// Small rules of the profile, details and security pages.

/** What the handle field keeps of what is typed: lower case letters, digits and "-". */
export function normalizeHandle(typed: string): string {
  return typed.toLowerCase().replace(/[^a-z0-9-]/g, '');
}

/** The session's device, as read from its user agent. */
export function sessionDeviceLabel(userAgent: string | null | undefined): string {
  if (!userAgent) return 'Unknown device';
  if (/\bQuorvane\//.test(userAgent)) return 'Quorvane Desktop';
  const browser = ['Chrome', 'Firefox', 'Safari', 'Edge', 'Opera'].find((name) => userAgent.includes(`${name}/`)) ?? 'Browser';
  const system = /\(([^)]*)\)/.exec(userAgent)?.[1] ?? '';
  const os = system.includes('Mac') ? 'macOS'
    : system.includes('Windows') ? 'Windows'
    : system.includes('Linux') ? 'Linux'
    : system.includes('iPhone') || system.includes('iPad') ? 'iOS'
    : system.includes('Android') ? 'Android'
    : 'Unknown OS';
  return `${browser} on ${os}`;
}
