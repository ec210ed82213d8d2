// The few HTML pages the service shows in the browser (registration, desktop sign-in).
import { RawReply, type RequestContext } from '../server.ts';

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/** A whole page; `body` must already be escaped markup. */
export function page(status: number, title: string, body: string, headers: Record<string, string> = {}): RawReply {
  const html =
    '<!doctype html><html lang="en"><head><meta charset="utf-8">' +
    '<meta name="viewport" content="width=device-width, initial-scale=1">' +
    `<title>${escapeHtml(title)}</title>` +
    '<style>body{font-family:system-ui,sans-serif;max-width:26rem;margin:4rem auto;padding:0 1rem;color:#222}' +
    'label{display:block;margin:.8rem 0 .2rem}input{width:100%;padding:.45rem;box-sizing:border-box}' +
    'button{margin-top:1rem;padding:.5rem 1rem}.error{color:#b00020}</style></head>' +
    `<body>${body}</body></html>`;
  return new RawReply(status, html, {
    'content-type': 'text/html; charset=utf-8',
    'cache-control': 'no-store',
    ...headers,
  });
}

/** Form fields of a urlencoded or JSON body. */
export function formFields(ctx: RequestContext): Record<string, string> {
  const type = String(ctx.req.headers['content-type'] ?? '');
  const text = ctx.body.toString('utf8');
  if (type.includes('application/json')) {
    const value = ctx.json();
    const out: Record<string, string> = {};
    if (value && typeof value === 'object') {
      for (const [k, v] of Object.entries(value)) if (typeof v === 'string') out[k] = v;
    }
    return out;
  }
  return Object.fromEntries(new URLSearchParams(text));
}
