// Two web clients through a devservice that is killed right after it
// acknowledged an edit and restarts from its data folder: every device and
// the relay end with every edit.
import 'fake-indexeddb/auto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { readFileId } from '../../shared/files/workspace-meta.ts';
import { eventually, textOnRelay, useRelayClients } from '../../cli/hub-test-support.ts';

const relay = useRelayClients();
const PATH = 'notes.md';
const dirs: string[] = [];
afterEach(() => {
  for (const dir of dirs.splice(0)) rmSync(dir, { recursive: true, force: true });
});

describe('a relay killed between an acknowledgement and the next write', () => {
  it('ends with both edits on both devices and the relay', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'qv-relay-restart-'));
    dirs.push(dir);
    const w = await relay.workspace(2, { dataDir: dir });
    const prefix = `k${Math.random().toString(36).slice(2)}`;
    const a = relay.engine(w, w.members[0], `${prefix}-a`, 'a');
    const b = relay.engine(w, w.members[1], `${prefix}-b`, 'b');
    a.engine.update(a.inputs);
    b.engine.update(b.inputs);
    const textA = a.engine.hub().subscribeFile(PATH);
    const wire = readFileId(a.engine.hub().doc, PATH)!;
    await eventually(() => !!a.engine.current?.isCaughtUp(wire), 'a caught up');
    textA.insert(0, 'base ');
    await eventually(() => readFileId(b.engine.hub().doc, PATH) === wire, 'b sees the file');
    const textB = b.engine.hub().subscribeFile(PATH);
    await eventually(() => textB.toString() === 'base ', 'b has the base');

    textA.insert(textA.length, '[A]');
    const acknowledged = () => {
      const sv = a.engine.current?.syncedSvOf(wire);
      return !!sv && Y.encodeStateAsUpdate(textA.doc!, sv).length <= 2;
    };
    await eventually(acknowledged, 'the relay to acknowledge [A]');
    await w.killAndRestart();
    await eventually(() => !!b.engine.current?.isCaughtUp(wire) && b.engine.hub().connected, 'b back on the restarted relay');
    textB.insert(0, '[B]');

    const whole = (t: string) => ['base ', '[A]', '[B]'].every((m) => t.split(m).length === 2);
    await eventually(() => whole(textA.toString()) && whole(textB.toString()), 'both devices to hold every edit', 10_000);
    expect(textA.toString()).toBe(textB.toString());
    expect(await textOnRelay(w, PATH)).toBe(textA.toString());
  }, 30_000);
});
