// `node src/main.ts [--port N] [--data DIR]`: runs the devservice until
// interrupted and prints its URL on the first line of standard output.
// With --data the state lives in DIR; a demo account is seeded when missing.
// With --auto-sign-in EMAIL, /desktop-auth signs that account in without a form.
// With --super-admin EMAIL, that account is marked as a service operator.
import { startDevService } from './app.ts';
import { keepDataIn } from './keep-data.ts';
import { createAccount, findUserByEmail, setSuperAdmin } from './routes/accounts.ts';
import { setAutoSignIn } from './routes/desktopAuth.ts';
import type { DevService } from './server.ts';

const DEMO_EMAIL = 'demo@quorvane.test';
const DEMO_PASSWORD = 'quorvane-demo';

function option(name: string): string | undefined {
  const index = process.argv.indexOf(name);
  return index > 0 ? process.argv[index + 1] : undefined;
}

function seedDemo(service: DevService): void {
  if (findUserByEmail(service, DEMO_EMAIL)) return;
  const user = createAccount(service, { name: 'Demo User', email: DEMO_EMAIL, password: DEMO_PASSWORD });
  service.addWorkspace(user.id, 'Demo workspace');
}

const port = Number(option('--port') ?? 0);
const dataDir = option('--data');
const service = await startDevService({ port });
const kept = dataDir ? keepDataIn(service, dataDir) : null;
seedDemo(service);
const superAdmin = option('--super-admin');
if (superAdmin) setSuperAdmin(service, superAdmin);
const autoSignIn = option('--auto-sign-in');
if (autoSignIn) setAutoSignIn(service, autoSignIn);

kept?.save();

const stop = () => {
  try {
    kept?.stop();
  } finally {
    void service.close().then(() => process.exit(0));
  }
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);

// The URL line tells a supervisor the service is ready, so it comes after the
// handlers: a stop right after it must still save and exit cleanly.
console.log(service.url);
console.error(`[devservice] demo account: ${DEMO_EMAIL} / ${DEMO_PASSWORD}${dataDir ? `; data in ${dataDir}` : ''}`);
