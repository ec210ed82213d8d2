// Web clients through the devservice's relay when a path changes on one
// device while another types into it offline, or two devices create the
// same path: every typed text ends up once, on every device and the relay.
import 'fake-indexeddb/auto';
import { describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { eventually, useRelayClients, type TestWorkspace } from '../../cli/hub-test-support.ts';
import { readFileId } from '../../shared/files/workspace-meta.ts';
import { ENTRY_ITEM_MARKER, indexedDbStore, type DocStore } from './engine/persistence.ts';
import type { SocketFactory, SyncSocket } from './engine/socket.ts';
import { occurrences, pause, relayDevice, relayText, storedOnRelay, type Device } from './relay-test-support.ts';

const relay = useRelayClients();
const NOTES = 'notes.md';
const BASE = 'base line\n';
const OFFLINE = '[typed offline]';

/** Every device and the relay hold these texts at these paths, and no other paths. */
async function converged(w: TestWorkspace, devices: Device[], want: Record<string, (text: string) => boolean>, what: string) {
  const paths = Object.keys(want).sort();
  for (const path of paths) {
    const text = await pollRelay(w, path, want[path]);
    expect(want[path](text), `${what}: ${path} on the relay holds "${text}"`).toBe(true);
  }
  for (const d of devices) {
    await eventually(() => d.paths().join() === paths.join(), `${what}: ${d.name} to list ${paths.join(', ')} (lists ${d.paths().join(', ')})`, 8000);
    for (const path of paths) {
      await eventually(() => want[path](d.text(path)), `${what}: ${path} on ${d.name} (holds "${d.text(path)}")`, 8000);
    }
  }
}

/** The relay's text once it satisfies the check (or as it is after a while). */
async function pollRelay(w: TestWorkspace, path: string, check: (text: string) => boolean): Promise<string> {
  const end = Date.now() + 8000;
  for (;;) {
    const text = await relayText(w, path);
    if (check(text) || Date.now() > end) return text;
    await pause(50);
  }
}

const exactly = (want: string) => (text: string) => text === want;
/** Each marker exactly once. */
const once = (...markers: string[]) => (text: string) => markers.every((m) => occurrences(text, m) === 1);

type Change = 'rename' | 'delete' | 'rename and re-create';

/**
 * A holds the file B made and receives what B writes into it live; then A,
 * offline, types into it and closes. Gives the file's id.
 */
async function typeOfflineIntoSharedFile(a: Device, b: Device): Promise<string> {
  a.online();
  b.online();
  await b.files.writeFile(NOTES, '');
  await eventually(() => a.paths().includes(NOTES), 'a to list the file');
  const onA = await a.open(NOTES);
  const wire = await a.caughtUp(NOTES);
  await b.files.writeFile(NOTES, BASE);
  await eventually(() => onA.toString() === BASE, 'a to receive the base line');
  await pause(60);

  a.offline();
  const offlineText = await a.open(NOTES);
  offlineText.insert(offlineText.length, OFFLINE);
  await pause(60);
  a.engine.stop();
  return wire;
}

describe('offline edits on a file renamed or deleted elsewhere', () => {
  const cases: [Change, 'reopens the file' | 'leaves it closed'][] = [];
  for (const change of ['rename', 'delete', 'rename and re-create'] as Change[]) {
    for (const back of ['reopens the file', 'leaves it closed'] as const) cases.push([change, back]);
  }

  it.each(cases)('%s elsewhere, then the typing device comes back and %s', async (change, back) => {
    const w = await relay.workspace(2);
    const a = relayDevice(relay, w, w.members[0], 'a', 10);
    const b = relayDevice(relay, w, w.members[1], 'b', 20);

    await typeOfflineIntoSharedFile(a, b);

    if (change === 'delete') await b.files.deleteFile(NOTES);
    else await b.files.renameFile(NOTES, 'moved.md');
    if (change === 'rename and re-create') await b.files.writeFile(NOTES, '[new file]\n');
    await pause(60);

    a.online();
    if (back === 'reopens the file') await a.open(NOTES);

    const devices = [a, b];
    if (change === 'delete') {
      await converged(w, devices, { [NOTES]: exactly(BASE + OFFLINE) }, 'the deleted file comes back with its text');
    } else if (change === 'rename') {
      await converged(w, devices, { [NOTES]: exactly(BASE + OFFLINE), 'moved.md': exactly(BASE) }, 'the renamed file comes back with its text');
    } else {
      const notes = (text: string) => once('[new file]', OFFLINE)(text) && !text.includes('base line');
      await converged(w, devices, { [NOTES]: notes, 'moved.md': exactly(BASE) }, 'the offline text joins the new file, without the old text');
    }
  }, 30_000);
});

/**
 * IndexedDB whose next reading of a copy's entry marker, once armed, waits
 * to be let go: a copy still being read when something arrives.
 */
function heldStore() {
  let armed = false;
  let reached = () => {};
  const held = new Promise<void>((resolve) => {
    reached = resolve;
  });
  let letGo = () => {};
  const released = new Promise<void>((resolve) => {
    letGo = resolve;
  });
  const store: DocStore = {
    ...indexedDbStore,
    open(name, doc) {
      const copy = indexedDbStore.open(name, doc);
      return {
        get loaded() { return copy.loaded; },
        get origin() { return copy.origin; },
        async get(key) {
          if (key === ENTRY_ITEM_MARKER && armed) {
            armed = false;
            reached();
            await released;
          }
          return copy.get(key);
        },
        set: (key, value) => copy.set(key, value),
        del: (key) => copy.del(key),
        close: () => copy.close(),
      };
    },
  };
  return { store, arm: () => { armed = true; }, held, letGo };
}

/** Sockets to the relay whose incoming messages wait, once held, until let go. */
function heldSockets() {
  const sockets: WebSocket[] = [];
  let holding = false;
  const socketFactory: SocketFactory = (url) => {
    const socket = new WebSocket(url);
    sockets.push(socket);
    // Before the client's own open handler, so nothing it asks for is answered while held.
    socket.addEventListener('open', () => {
      if (holding) socket.pause();
    });
    return socket as unknown as SyncSocket;
  };
  return {
    socketFactory,
    hold: () => { holding = true; },
    letGo: () => {
      holding = false;
      for (const socket of sockets) socket.resume();
    },
  };
}

describe('a file renamed and made anew elsewhere while its copy here is still being read', () => {
  it('takes only what this device typed offline into the new file', async () => {
    const w = await relay.workspace(2);
    const held = heldStore();
    const sockets = heldSockets();
    const a = relayDevice(relay, w, w.members[0], 'a', 10, { store: held.store, socketFactory: sockets.socketFactory });
    const b = relayDevice(relay, w, w.members[1], 'b', 20);
    const oldWire = await typeOfflineIntoSharedFile(a, b);

    await b.files.renameFile(NOTES, 'moved.md');
    await b.files.writeFile(NOTES, '[new file]\n');

    // A comes back and opens the file; the change arrives while its copy is
    // still being read, after it told of the edits typed offline.
    held.arm();
    sockets.hold();
    a.online();
    const opening = a.open(NOTES);
    await held.held;
    sockets.letGo();
    await eventually(() => readFileId(a.engine.hub().doc, NOTES) !== oldWire, 'a to learn of the change');
    held.letGo();
    await opening;

    const notes = (text: string) => once('[new file]', OFFLINE)(text) && !text.includes('base line');
    await converged(w, [a, b], { [NOTES]: notes, 'moved.md': exactly(BASE) }, 'the offline text joins the new file, without the old text');
  }, 30_000);
});

describe('the same new path created on two devices', () => {
  const cases: ['a offline' | 'both offline', 'a wins' | 'b wins', 'kept open' | 'closed'][] = [];
  for (const offline of ['a offline', 'both offline'] as const) {
    for (const winner of ['a wins', 'b wins'] as const) {
      for (const held of ['kept open', 'closed'] as const) cases.push([offline, winner, held]);
    }
  }

  it.each(cases)('%s, %s, the losing side\'s copies %s: both texts end in the file once', async (offline, winner, held) => {
    const w = await relay.workspace(3);
    const high = 2 ** 31 - 2;
    const a = relayDevice(relay, w, w.members[0], 'a', winner === 'a wins' ? high : 10);
    const b = relayDevice(relay, w, w.members[1], 'b', winner === 'b wins' ? high : 20);
    const c = relayDevice(relay, w, w.members[2], 'c', 30);
    const PATH = 'n1.md';

    a.offline();
    (await a.open(PATH)).insert(0, '[A]');
    await pause(30);
    a.engine.stop();

    if (offline === 'both offline') {
      b.offline();
      (await b.open(PATH)).insert(0, '[B]');
      await pause(30);
      b.engine.stop();
      b.online();
      await b.open(PATH);
    } else {
      b.online();
      (await b.open(PATH)).insert(0, '[B]');
    }
    const wireB = await b.caughtUp(PATH);
    await storedOnRelay(w, wireB, b.engine.hub().subscribeFile(PATH));

    // A third device sees B's file.
    c.online();
    await eventually(() => c.paths().includes(PATH), 'c to list the file');
    const onC = await c.open(PATH);
    await eventually(() => onC.toString() === '[B]', 'c to see b\'s text');
    // The losing side's copies are open in an editor, or were closed before A came back.
    if (held === 'closed' && winner === 'a wins') {
      await pause(60);
      b.engine.hub().unsubscribeFile(PATH);
      b.engine.hub().unsubscribeFile(PATH);
      c.engine.hub().unsubscribeFile(PATH);
    }

    a.online();
    if (held === 'kept open' || winner === 'a wins') await a.open(PATH);
    await converged(w, [a, b, c], { [PATH]: once('[A]', '[B]') }, 'both texts');
    expect((await relayText(w, PATH)).length).toBe('[A][B]'.length);
  }, 30_000);
});
