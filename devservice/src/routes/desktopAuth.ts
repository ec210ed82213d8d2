// The browser side of the desktop sign-in: /desktop-auth shows who signs in
// and sends the browser back to the program's loopback callback with a token.
import { RawReply, type DevService, type RequestContext } from '../server.ts';
import { findUserByEmail, verifyCredentials } from './accounts.ts';
import { escapeHtml, formFields, page } from './html.ts';
import { startSession } from './sessions.ts';

const MAX_STATE = 512;

interface Handoff {
  port: number;
  state: string;
}

/** Port and state of a sign-in request, or null when they are not usable. */
export function parseHandoff(port: unknown, state: unknown): Handoff | null {
  if (typeof port !== 'string' || !/^[0-9]{1,5}$/.test(port)) return null;
  const number = Number(port);
  if (number < 1 || number > 65535) return null;
  if (typeof state !== 'string' || state === '' || state.length > MAX_STATE) return null;
  return { port: number, state };
}

/** Always the loopback host: the page must never send a token anywhere else. */
export function callbackUrl(handoff: Handoff, result: { token: string } | { error: string }): string {
  const query = new URLSearchParams({ state: handoff.state });
  if ('token' in result) query.set('token', result.token);
  else query.set('error', result.error);
  return `http://127.0.0.1:${handoff.port}/cb?${query.toString()}`;
}

function invalidRequest(): RawReply {
  return page(
    400,
    'Sign in · Quorvane',
    '<h1>This sign-in link is not valid</h1><p>Start the sign-in again from the Quorvane app.</p>',
  );
}

function signInForm(handoff: Handoff, error = '', email = ''): string {
  return (
    '<h1>Sign in to Quorvane</h1><p>The Quorvane app on this computer asked to sign you in.</p>' +
    (error ? `<p class="error">${escapeHtml(error)}</p>` : '') +
    '<form method="post" action="/api/desktop/auth-finish">' +
    `<input type="hidden" name="port" value="${handoff.port}">` +
    `<input type="hidden" name="state" value="${escapeHtml(handoff.state)}">` +
    `<label for="email">Email</label><input id="email" name="email" type="email" autocomplete="username" value="${escapeHtml(email)}">` +
    '<label for="password">Password</label><input id="password" name="password" type="password" autocomplete="current-password">' +
    '<button type="submit">Sign in</button> <button type="submit" name="cancel" value="1" formnovalidate>Cancel</button></form>' +
    '<p>New here? <a href="/register">Create an account</a></p>'
  );
}

function redirectPage(location: string, heading: string, text: string): RawReply {
  const reply = page(
    303,
    'Sign in · Quorvane',
    `<h1>${escapeHtml(heading)}</h1><p>${escapeHtml(text)}</p><p><a href="${escapeHtml(location)}">Continue</a></p>`,
  );
  reply.headers.location = location;
  return reply;
}

/**
 * For unattended runs (`--auto-sign-in EMAIL`): the page signs that account in
 * at once and redirects, so a browser stand-in only has to follow redirects.
 */
export function setAutoSignIn(service: DevService, email: string | null): void {
  service.area('desktopAuth', () => ({ autoSignIn: null as string | null })).autoSignIn = email;
}

function autoSignInEmail(service: DevService): string | null {
  return service.area('desktopAuth', () => ({ autoSignIn: null as string | null })).autoSignIn;
}

export function registerDesktopAuth(service: DevService): void {
  service.route('GET', '/desktop-auth', (ctx) => {
    const handoff = parseHandoff(ctx.url.searchParams.get('port'), ctx.url.searchParams.get('state'));
    if (!handoff) return invalidRequest();
    const autoEmail = autoSignInEmail(service);
    const autoUser = autoEmail ? findUserByEmail(service, autoEmail) : null;
    if (autoUser) {
      const token = startSession(service, autoUser.id, ctx);
      return redirectPage(
        callbackUrl(handoff, { token }),
        `Signed in as ${autoUser.name}`,
        `${autoUser.email} is signing in to the Quorvane app. Returning to Quorvane…`,
      );
    }
    return page(200, 'Sign in · Quorvane', signInForm(handoff));
  });

  service.route('POST', '/api/desktop/auth-finish', (ctx: RequestContext) => {
    const fields = formFields(ctx);
    const handoff = parseHandoff(fields.port, fields.state);
    if (!handoff) return invalidRequest();
    if (fields.cancel) {
      return redirectPage(callbackUrl(handoff, { error: 'cancelled' }), 'Sign-in cancelled', 'Returning to Quorvane…');
    }
    const user = verifyCredentials(service, fields.email ?? '', fields.password ?? '');
    if (!user) return page(401, 'Sign in · Quorvane', signInForm(handoff, 'Wrong email or password.', fields.email));
    const token = startSession(service, user.id, ctx);
    return redirectPage(
      callbackUrl(handoff, { token }),
      `Signed in as ${user.name}`,
      `${user.email} is signing in to the Quorvane app. Returning to Quorvane…`,
    );
  });
}
