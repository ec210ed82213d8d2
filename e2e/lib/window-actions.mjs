// What a user does in the program's window, for tests that drive several
// programs at once: sign a device in, read and wait for texts and screens,
// press buttons, and photograph a screen in the light and the dark palette.
const ELEMENT = 'element-6066-11e4-a52f-4a7e9ba19d40';

/** Signs the device in as the account; `storage` adds local-storage entries first. */
export async function signInDevice(program, { service, base, user, storage = {} }) {
  await program.exec(
    `for (const [key, value] of Object.entries(arguments[1])) localStorage.setItem(key, value);
     localStorage.setItem('qv-server-url', arguments[0].serverUrl);
     localStorage.setItem('qv-desktop-session', JSON.stringify(arguments[0]));
     location.href = '/';`,
    [{ serverUrl: base, token: service.createSession(user.id), userName: user.name, userEmail: user.email, userId: user.id }, storage],
  );
}

export const pageText = (program) => program.exec('return document.body.textContent');

export const waitText = (program, part, timeoutMs = 30000) =>
  program.waitFor(async () => (await pageText(program)).includes(part), JSON.stringify(part), timeoutMs);

export const showing = (program, css) => program.exec('return !!document.querySelector(arguments[0])', [css]);

export const waitScreen = (program, screen, timeoutMs = 30000) =>
  program.waitFor(() => showing(program, `[data-screen="${screen}"]`), screen, timeoutMs);

/** Types into the element the selector finds, as keystrokes ("\uE007" is Enter). */
export async function typeInto(program, css, keys) {
  const found = await program.request('POST', program.sessionPath('/element'), { using: 'css selector', value: css });
  const id = found[ELEMENT] ?? Object.values(found)[0];
  await program.request('POST', program.sessionPath(`/element/${id}/value`), { text: keys });
}

/** Clicks the first button whose text is `label`, inside `within` when given; false when there is none. */
export function clickButton(program, label, within = 'body') {
  return program.exec(
    `const b = [...document.querySelector(arguments[1])?.querySelectorAll('button') ?? []].find((b) => b.textContent === arguments[0]);
     if (b) b.click();
     return !!b;`,
    [label, within],
  );
}

/** Unlocks the account's identity on a device that has none, with its passphrase. */
export async function unlockEncryption(program, passphrase) {
  await waitText(program, 'Unlock Quorvane');
  await typeInto(program, 'input[aria-label="encryption passphrase"]', `${passphrase}\uE007`);
  await program.waitFor(async () => !(await pageText(program)).includes('Unlock Quorvane'), 'the gate to open', 30000);
}

/** Switches the palette the way another window of the program would: through the device's mode setting. */
export async function setMode(program, mode) {
  await program.exec(
    `localStorage.setItem('qv-mode', arguments[0]);
     window.dispatchEvent(new StorageEvent('storage', { key: 'qv-mode' }));`,
    [mode],
  );
  await program.waitFor(
    async () => (await program.exec('return document.documentElement.classList.contains("dark")')) === (mode === 'dark'),
    `${mode} mode`,
  );
}

/** `<name>-light.png` and `<name>-dark.png` of what the window shows now; the light palette stays on. */
export async function photograph(program, name) {
  await setMode(program, 'light');
  await program.screenshot(`${name}-light.png`);
  await setMode(program, 'dark');
  await program.screenshot(`${name}-dark.png`);
  await setMode(program, 'light');
}
