// E-mail verification: the stand-in sends nothing, it counts what it was asked to send.
import { HttpError, type DevService } from '../server.ts';

/** E-mail address -> verification e-mails asked for. */
export function verificationRequests(service: DevService): Map<string, number> {
  return service.area('verificationRequests', () => new Map<string, number>());
}

export function registerVerification(service: DevService): void {
  service.route('POST', '/api/auth/send-verification-email', (ctx) => {
    const user = ctx.user();
    const email = (ctx.json() ?? {}).email ?? user.email;
    if (email !== user.email) throw new HttpError(400, 'That is not your e-mail address');
    const sent = verificationRequests(service);
    sent.set(email, (sent.get(email) ?? 0) + 1);
    return { status: true };
  });
}
