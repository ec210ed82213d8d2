// Passes the encryption gate on a device that has no identity yet, as a new
// user would: a passphrase typed twice, the recovery key acknowledged.
import { buttonState, clickButton, KEYS, showing, typeInto, waitShowing } from './window-actions.mjs';

/** Sets up the account's identity through the gate; resolves once the routes show. */
export async function setUpEncryption(program, passphrase = 'e2e passphrase') {
  await waitShowing(program, 'input[aria-label="confirm passphrase"]');
  await typeInto(program, 'input[aria-label="encryption passphrase"]', passphrase);
  await typeInto(program, 'input[aria-label="confirm passphrase"]', `${passphrase}${KEYS.enter}`);
  await waitShowing(program, '[data-testid=recovery-key]');
  await program.exec(`document.querySelector('input[type="checkbox"]').click()`);
  await program.waitFor(async () => (await buttonState(program, 'Continue')) === 'enabled', 'Continue enabled');
  await clickButton(program, 'Continue');
  await program.waitFor(async () => !(await showing(program, '[data-testid=recovery-key]')), 'the gate to open', 30000);
}
