// The content-security policy an app's files are served with: its own origin
// only, plus the hosts its version declares for fetches, images, fonts and media.

export function buildAppCsp(hosts: readonly string[]): string {
  const extra = hosts.length > 0 ? ` ${hosts.join(' ')}` : '';
  return [
    "default-src 'self'",
    "script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'",
    `connect-src 'self'${extra}`,
    "webrtc 'block'",
    `img-src 'self' data: blob:${extra}`,
    "style-src 'self' 'unsafe-inline'",
    `font-src 'self' data:${extra}`,
    `media-src 'self' data: blob:${extra}`,
    "object-src 'none'",
    "form-action 'none'",
    "base-uri 'none'",
  ].join('; ');
}
