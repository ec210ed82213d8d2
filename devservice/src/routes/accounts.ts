// Accounts: e-mail and password sign-up and sign-in, the registration page,
// profile and password changes. Passwords are kept only as scrypt hashes.
import { randomBytes, scryptSync, timingSafeEqual } from 'node:crypto';
import { HttpError, type DevService, type User } from '../server.ts';
import { escapeHtml, formFields, page } from './html.ts';
import { sessionReply, startSession } from './sessions.ts';

export interface PasswordHash {
  salt: string;
  hash: string;
}

export interface AccountsState {
  /** User id -> password hash. */
  passwords: Record<string, PasswordHash>;
}

export function accountsState(service: DevService): AccountsState {
  return service.area<AccountsState>('accounts', () => ({ passwords: {} }));
}

const MIN_PASSWORD = 4;

function hashPassword(password: string, salt = randomBytes(16).toString('base64')): PasswordHash {
  return { salt, hash: scryptSync(password, salt, 32).toString('base64') };
}

export function setPassword(service: DevService, userId: string, password: string): void {
  accountsState(service).passwords[userId] = hashPassword(password);
}

export function findUserByEmail(service: DevService, email: string): User | null {
  const wanted = email.trim().toLowerCase();
  for (const user of service.users.values()) if (user.email.toLowerCase() === wanted) return user;
  return null;
}

/** Marks or unmarks an account as a service operator; throws when there is no such account. */
export function setSuperAdmin(service: DevService, email: string, on = true): User {
  const user = findUserByEmail(service, email);
  if (!user) throw new Error(`No account ${email} to mark as operator`);
  if (on) user.superAdmin = true;
  else delete user.superAdmin;
  return user;
}

/** The user when the e-mail and password match, else null. */
export function verifyCredentials(service: DevService, email: string, password: string): User | null {
  const user = findUserByEmail(service, email);
  const stored = user ? accountsState(service).passwords[user.id] : undefined;
  // Hash even for unknown accounts so timing does not tell which e-mails exist.
  const attempt = hashPassword(password, stored?.salt ?? 'no-such-account');
  if (!user || !stored) return null;
  return timingSafeEqual(Buffer.from(attempt.hash, 'base64'), Buffer.from(stored.hash, 'base64')) ? user : null;
}

const EMAIL = /^[^\s@]+@[^\s@]+$/;

/** Creates an account; throws HttpError 400/409 with a text a person can act on. */
export function createAccount(
  service: DevService,
  fields: { name?: string; email?: string; password?: string },
): User {
  const email = String(fields.email ?? '').trim();
  const password = String(fields.password ?? '');
  const name = String(fields.name ?? '').trim();
  if (!EMAIL.test(email)) throw new HttpError(400, 'A valid email address is required');
  if (password.length < MIN_PASSWORD) throw new HttpError(400, `Password must be at least ${MIN_PASSWORD} characters`);
  if (findUserByEmail(service, email)) throw new HttpError(409, 'An account with this email already exists');
  const user = service.addUser({ email, name: name || undefined });
  setPassword(service, user.id, password);
  return user;
}

function registerForm(error = '', values: { name?: string; email?: string } = {}): string {
  return (
    '<h1>Create your Quorvane account</h1>' +
    (error ? `<p class="error">${escapeHtml(error)}</p>` : '') +
    '<form method="post" action="/register">' +
    `<label for="name">Name</label><input id="name" name="name" value="${escapeHtml(values.name ?? '')}">` +
    `<label for="email">Email</label><input id="email" name="email" type="email" required value="${escapeHtml(values.email ?? '')}">` +
    '<label for="password">Password</label><input id="password" name="password" type="password" required>' +
    '<button type="submit">Create account</button></form>'
  );
}

export function registerAccounts(service: DevService): void {
  service.route('POST', '/api/auth/sign-up/email', (ctx) => {
    const user = createAccount(service, ctx.json() ?? {});
    return sessionReply(service, startSession(service, user.id, ctx), user);
  });

  service.route('POST', '/api/auth/sign-in/email', (ctx) => {
    const body = ctx.json() ?? {};
    const user = verifyCredentials(service, String(body.email ?? ''), String(body.password ?? ''));
    if (!user) throw new HttpError(401, 'Invalid email or password');
    return sessionReply(service, startSession(service, user.id, ctx), user);
  });

  service.route('GET', '/register', () => page(200, 'Create an account · Quorvane', registerForm()));

  service.route('POST', '/register', (ctx) => {
    const fields = formFields(ctx);
    try {
      const user = createAccount(service, fields);
      return page(
        201,
        'Account created · Quorvane',
        `<h1>Account created</h1><p>Welcome, ${escapeHtml(user.name)}. Your account ${escapeHtml(user.email)} is ready: ` +
          'go back to Quorvane and sign in.</p>',
      );
    } catch (err) {
      if (!(err instanceof HttpError)) throw err;
      return page(err.status, 'Create an account · Quorvane', registerForm(err.message, fields));
    }
  });

  service.route('PATCH', '/api/user/profile', (ctx) => {
    const user = ctx.user();
    const name = (ctx.json() ?? {}).name;
    if (typeof name !== 'string' || name.trim() === '') throw new HttpError(400, 'Name is required');
    user.name = name.trim();
    return { ok: true, user };
  });

  service.route('POST', '/api/user/password', (ctx) => {
    const user = ctx.user();
    const body = ctx.json() ?? {};
    if (!verifyCredentials(service, user.email, String(body.currentPassword ?? ''))) {
      throw new HttpError(403, 'Current password is incorrect');
    }
    const next = String(body.newPassword ?? '');
    if (next.length < MIN_PASSWORD) throw new HttpError(400, `Password must be at least ${MIN_PASSWORD} characters`);
    setPassword(service, user.id, next);
    return { ok: true };
  });
}
