// What the window costs while the user does nothing, against WebKitGTK's own
// MiniBrowser showing a focused text field, measured over the same seconds.
// Run under an X server, after `make test-build`:
//
//   PATH=$PWD/node_modules/.bin:$PATH QV_BINARY=$PWD/desktop/build-test/quorvane \
//     xvfb-run -a -s "-screen 0 1600x1000x24" node e2e/bench/idle-cpu.mjs
//
// Settings (environment): QV_BENCH_ROUNDS (default 3), QV_BENCH_SECONDS
// (default 10) per round, QV_BENCH_SCENARIOS (default "editor,typing").
//
// A new device (signed in, with a sync folder, so the disk mirror runs) opens
// a 1 KiB note that another device (a headless hub in this process) wrote.
// - editor: the note's editor has the focus and its caret blinks; nobody types.
//   Goal: at most 1.5 × MiniBrowser.
// - typing: the other device types 10 characters a second into the note,
//   which stays in view (each keystroke is its own frame, as a person typing
//   is). Goal: at most 5 ×.
// CPU is the time all the program's processes (UI, web and network) used,
// and all MiniBrowser's, over the same seconds; per round the ratio, then the
// median (range). The share per process is printed to show where it goes.
import { clickElement, goTo, waitShowing } from '../lib/window-actions.mjs';
import {
  benchAccount, commandName, cpuOver, focusWindowOf, median, newDevice, percent, programPids, ratioText, sleep, startIdleBrowser, tempFolder,
} from './support.mjs';

const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 3);
const SECONDS = Number(process.env.QV_BENCH_SECONDS ?? 10);
const SCENARIOS = (process.env.QV_BENCH_SCENARIOS ?? 'editor,typing').split(',');
const NOTE = 'notes/typing.md';
const NOTE_TEXT = `# Typing\n\n${'A line of a note that someone keeps open.\n'.repeat(24)}`.slice(0, 1024);
const GOALS = { editor: 1.5, typing: 5 };

const breakdown = (by) => Object.entries(by).filter(([, share]) => share > 0.002).map(([name, share]) => `${name} ${percent(share)}`).join(', ');

/** The other device typing `perSecond` characters a second at the end of the note until stopped. */
function startTyping(doc, perSecond) {
  const text = doc.getText('content');
  let running = true;
  let typed = 0;
  const done = (async () => {
    const started = performance.now();
    while (running) {
      text.insert(text.length, 'abcdefghij '[typed % 11]);
      typed++;
      const next = started + (typed * 1000) / perSecond;
      await sleep(Math.max(0, next - performance.now()));
    }
  })();
  return { stop: async () => { running = false; await done; return typed; } };
}

const account = await benchAccount();
const workspace = await account.addWorkspace('Idle');
const writer = await account.open(workspace);
await writer.files.writeFile(NOTE, NOTE_TEXT);
const folder = tempFolder('qv-bench-sync-');
const program = await newDevice(account, 'bench-idle-cpu', { syncFolder: folder.path });
const browser = await startIdleBrowser();
try {
  await goTo(program, `/w/${workspace.id}/f/${NOTE}`);
  await waitShowing(program, '.cm-content');
  const binary = programPids(program).find((pid) => commandName(pid) === 'quorvane');
  if (!(await focusWindowOf(binary))) throw new Error('the window could not take the keyboard focus');
  await clickElement(program, '.cm-content');
  await sleep(3000);
  const groups = { window: () => programPids(program), minibrowser: browser.pids };
  const noteDoc = await writer.openWire(writer.meta.getMap('fileMeta').get(NOTE).get('fileId'));
  for (const scenario of SCENARIOS) {
    const ratios = [];
    const shares = [];
    for (let round = 0; round < ROUNDS; round++) {
      const typing = scenario === 'typing' ? startTyping(noteDoc, 10) : null;
      if (typing) await sleep(2000);
      const measured = await cpuOver(groups, SECONDS * 1000);
      const typed = await typing?.stop();
      await writer.flush();
      ratios.push(measured.window.share / measured.minibrowser.share);
      shares.push(measured);
      console.log(`  ${scenario} round ${round + 1}: window ${percent(measured.window.share)} (${breakdown(measured.window.by)}); MiniBrowser ${percent(measured.minibrowser.share)}${typed ? `; ${typed} characters typed` : ''}`);
      await sleep(2000);
    }
    const windowShare = median(shares.map((s) => s.window.share));
    const browserShare = median(shares.map((s) => s.minibrowser.share));
    console.log(`${scenario}: window ${percent(windowShare)} of a core, MiniBrowser ${percent(browserShare)}; ratio ${ratioText(ratios)} (goal ≤ ${GOALS[scenario]})`);
  }
  const focused = await program.exec('return [document.hasFocus(), document.activeElement?.className ?? null]');
  console.log(`(window has the focus: ${focused[0]}; focused element: ${focused[1]})`);
} finally {
  await browser.stop();
  await program.stop();
  await writer.close();
  await account.close();
  await folder.remove();
}
