// Second starts whose links take only one of the two roads: an option before
// the link (only the program's own scan finds it) and an upper-case scheme
// (only the deep-link service takes it, in its normalised form).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Program } from '../lib/program.mjs';

let program;

before(async () => {
  program = await Program.start({ name: 'platform-second-start' });
  // Whatever the launch left in the slot is not these tests' business.
  await program.invoke('qv_take_pending_deep_link', {});
});

after(async () => {
  await program?.stop();
});

// One listener for the whole file: a second one would record every event twice.
async function listenToDeepLinks() {
  await program.exec(`window.__deepLinks = [];
    if (!window.__deepLinksHeard) {
      window.__deepLinksHeard = true;
      window.__QV_INTERNALS__.listen('qv://deep-link', (e) => window.__deepLinks.push(e.payload));
    }`);
}

// A second start that delivers exactly one link: wait for it, then give a
// stray second event the time to arrive before asserting there was none.
async function secondStartDelivers(args, expected) {
  await listenToDeepLinks();
  const second = await program.startAgain(args);
  assert.equal(second.code, 0, second.output);
  await program.waitFor(async () => (await program.exec('return window.__deepLinks.length')) >= 1, 'a deep-link event');
  await program.settle('new Promise((r) => setTimeout(r, 200))');
  assert.deepEqual(await program.exec('return window.__deepLinks'), [expected]);
  assert.deepEqual(await program.invoke('qv_take_pending_deep_link', {}), { ok: true, value: expected });
}

test('a second start with an option and then a link delivers the link once, as typed', async () => {
  await secondStartDelivers(['--from-launcher', 'qv:w/abc'], 'qv:w/abc');
});

test('a second start with an upper-case scheme delivers the link once, normalised', async () => {
  await secondStartDelivers(['QV://w/abc'], 'qv://w/abc');
});
