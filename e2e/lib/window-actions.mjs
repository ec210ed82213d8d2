// What a user does in the program's window: start a device signed in (and
// unlocked), move through the routes, read and wait for texts and screens,
// type, press keys and buttons, and photograph a screen in the light and the
// dark palette. Every helper takes the program first, so a test can drive
// several programs at once.
import { test } from 'node:test';
import { Program } from './program.mjs';

const ELEMENT = 'element-6066-11e4-a52f-4a7e9ba19d40';

/** WebDriver's names for the keys that are not characters. */
export const KEYS = { control: '\uE009', enter: '\uE007', escape: '\uE00C', f2: '\uE032', delete: '\uE017' };

/**
 * Signs the device in as the account; `storage` adds local-storage entries first.
 * The session is written as the first page goes away: that page's start-up
 * session check, still running with its old settings, would otherwise see the
 * new session, find it refused by the service it still talks to, and end it.
 */
export async function signInDevice(program, { service, base, user, storage = {} }) {
  await program.exec(
    `const [session, extra] = arguments;
     addEventListener('pagehide', () => {
       for (const [key, value] of Object.entries(extra)) localStorage.setItem(key, value);
       localStorage.setItem('qv-server-url', session.serverUrl);
       localStorage.setItem('qv-desktop-session', JSON.stringify(session));
     });
     location.href = '/';`,
    [{ serverUrl: base, token: service.createSession(user.id), userName: user.name, userEmail: user.email, userId: user.id }, storage],
  );
}

// A device that fails to get ready is stopped here: the test never got hold of it.
async function stoppedOnFailure(program, getReady) {
  try {
    await getReady();
    return program;
  } catch (error) {
    await program.stop();
    throw error;
  }
}

/** A fresh device (a program with its own HOME) signed in as the account, showing what the routes show. */
export async function startSignedIn(name, signIn) {
  const program = await Program.start({ name });
  return stoppedOnFailure(program, () => signInDevice(program, signIn));
}

/** A fresh device signed in as the account, unlocked with its passphrase and showing a workspace. */
export async function startUnlocked(name, { passphrase, ...signIn }) {
  const program = await Program.start({ name });
  return stoppedOnFailure(program, async () => {
    await signInDevice(program, signIn);
    await unlockEncryption(program, passphrase);
    await waitScreen(program, 'WorkspaceView');
  });
}

/** Moves the window's router to `path`, as a link inside the program would: the page stays loaded. */
export const goTo = (program, path) =>
  program.exec(`history.pushState(null, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'));`, [path]);

export const pathname = (program) => program.exec('return location.pathname');

export const waitPath = (program, path, timeoutMs = 30000) =>
  program.waitFor(async () => (await pathname(program)) === path, path, timeoutMs);

export const pageText = (program) => program.exec('return document.body.textContent');

/** Reloads the page and waits for the new one, so later waits never match what the old page showed. */
export async function reloadPage(program) {
  await program.exec('window.__beforeReload = true; location.reload()');
  await program.waitFor(
    () => program.exec('return !window.__beforeReload && document.readyState === "complete"').catch(() => false),
    'the reloaded page',
  );
}


/** Waits for a text in the page; a time-out says what the page showed instead. */
export async function waitText(program, part, timeoutMs = 30000) {
  try {
    return await program.waitFor(async () => (await pageText(program)).includes(part), JSON.stringify(part), timeoutMs);
  } catch (error) {
    const shown = await pageText(program).catch(() => '');
    throw new Error(`${error.message}; the page shows: ${shown.replace(/\s+/g, ' ').slice(0, 400)}`);
  }
}

export const showing = (program, css) => program.exec('return !!document.querySelector(arguments[0])', [css]);

export const waitShowing = (program, css, timeoutMs = 30000) => program.waitFor(() => showing(program, css), css, timeoutMs);

export const waitScreen = (program, screen, timeoutMs = 30000) =>
  program.waitFor(() => showing(program, `[data-screen="${screen}"]`), screen, timeoutMs);

/** The WebDriver id of the first element the selector finds. */
export async function findElement(program, css) {
  const found = await program.request('POST', program.sessionPath('/element'), { using: 'css selector', value: css });
  return found[ELEMENT] ?? Object.values(found)[0];
}

/** Types into the element the selector finds, as keystrokes (KEYS.enter is Enter). */
export async function typeInto(program, css, keys) {
  await program.request('POST', program.sessionPath(`/element/${await findElement(program, css)}/value`), { text: keys });
}

/** A real click on the element the selector finds. */
export async function clickElement(program, css) {
  await program.request('POST', program.sessionPath(`/element/${await findElement(program, css)}/click`), {});
}

/** A real key press to whatever has the focus: the modifiers held while the key goes down and up. */
export async function pressKey(program, key, modifiers = []) {
  const down = [...modifiers, key].map((value) => ({ type: 'keyDown', value }));
  const up = [key, ...[...modifiers].reverse()].map((value) => ({ type: 'keyUp', value }));
  await program.request('POST', program.sessionPath('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }] });
  await program.request('DELETE', program.sessionPath('/actions'));
}

// A button's text is what the user reads: the white space beside an icon does not count.

/** Clicks the first button whose text is `label`, inside `within` when given; false when there is none. */
export function clickButton(program, label, within = 'body') {
  return program.exec(
    `const b = [...document.querySelector(arguments[1])?.querySelectorAll('button') ?? []].find((b) => b.textContent.trim() === arguments[0]);
     if (b) b.click();
     return !!b;`,
    [label, within],
  );
}

/** 'enabled', 'disabled' or 'absent': the first button whose text is `label`. */
export const buttonState = (program, label) =>
  program.exec(
    `const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
     return b ? (b.disabled ? 'disabled' : 'enabled') : 'absent';`,
    [label],
  );

/** Unlocks the account's identity on a device that has none, with its passphrase. */
export async function unlockEncryption(program, passphrase) {
  await waitText(program, 'Unlock Quorvane');
  await typeInto(program, 'input[aria-label="encryption passphrase"]', `${passphrase}${KEYS.enter}`);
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

/** The two window sizes every screen is judged at: the one of a roomy desktop and the window's minimum. */
export const WINDOW_SIZES = [
  { width: 1600, height: 1000 },
  { width: 800, height: 600 },
];

/** Resizes the window and waits until the page has its new width. */
export async function setWindowSize(program, { width, height }) {
  await program.request('POST', program.sessionPath('/window/rect'), { width, height });
  await program.waitFor(async () => (await program.exec('return window.innerWidth')) === width, `a window ${width} wide`);
  // One painted frame at the new size before anything is measured.
  await program.settle('new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))');
}

/** `<name>-<width>x<height>-light.png` and `-dark.png` at each of WINDOW_SIZES; `prepare` runs after each resize. */
export async function photographAtSizes(program, name, prepare = async () => {}) {
  for (const size of WINDOW_SIZES) {
    await setWindowSize(program, size);
    await prepare(size);
    await photograph(program, `${name}-${size.width}x${size.height}`);
  }
}

/** `step(name, body)`: a test whose failure leaves a picture of the window (`<prefix>-failed.png`) behind. */
export function picturedSteps(prefix, currentProgram) {
  return (name, body) =>
    test(name, async () => {
      try {
        await body();
      } catch (error) {
        await currentProgram()?.screenshot(`${prefix}-failed.png`).catch(() => {});
        throw error;
      }
    });
}
