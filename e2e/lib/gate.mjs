// Passes the encryption gate on a device that has no identity yet, as a new
// user would: a passphrase typed twice, the recovery key acknowledged.
const ELEMENT = 'element-6066-11e4-a52f-4a7e9ba19d40';

async function typeInto(program, label, keys) {
  const found = await program.request('POST', program.sessionPath('/element'), {
    using: 'css selector',
    value: `input[aria-label="${label}"]`,
  });
  const id = found[ELEMENT] ?? Object.values(found)[0];
  await program.request('POST', program.sessionPath(`/element/${id}/value`), { text: keys });
}

/** Sets up the account's identity through the gate; resolves once the routes show. */
export async function setUpEncryption(program, passphrase = 'e2e passphrase') {
  const showing = (css) => program.exec('return !!document.querySelector(arguments[0])', [css]);
  await program.waitFor(() => showing('input[aria-label="confirm passphrase"]'), 'the encryption set-up', 30000);
  await typeInto(program, 'encryption passphrase', passphrase);
  await typeInto(program, 'confirm passphrase', `${passphrase}\uE007`);
  await program.waitFor(() => showing('[data-testid=recovery-key]'), 'the recovery key', 30000);
  await program.exec(`document.querySelector('input[type="checkbox"]').click()`);
  await program.waitFor(
    () => program.exec(`return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Continue' && !b.disabled)`),
    'Continue enabled',
  );
  await program.exec(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Continue').click()`);
  await program.waitFor(async () => !(await showing('[data-testid=recovery-key]')), 'the gate to open', 30000);
}

/** Types the passphrase on the unlock screen of a device that already holds the identity. */
export async function unlockWithPassphrase(program, passphrase) {
  await program.waitFor(async () => (await program.exec('return document.body.textContent')).includes('Unlock Quorvane'), 'the unlock screen', 30000);
  await program.exec(
    `const input = document.querySelector('input[aria-label="encryption passphrase"]');
     const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     set.call(input, arguments[0]);
     input.dispatchEvent(new Event('input', { bubbles: true }));`,
    [passphrase],
  );
  await program.exec(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Unlock').click()`);
}
