// Two devices of one workspace working on the same app at once, each a real
// headless hub syncing through devservice's relay. The relay's fault hooks
// hold a file's deliveries back, so both devices act before either has seen
// what the other did.
import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import { eventually, startWorkspace, type TestWorkspace } from '../../cli/hub-test-support.ts';
import type { HeadlessHub } from '../../cli/headless-hub.ts';
import { relayOf } from '../../../../devservice/src/relay/relay.ts';
import { initCrypto } from '../crypto/sodium.ts';
import { readFileId, readPlainHash } from '../files/workspace-meta.ts';
import { appCodePath, appRecordPath } from './app-names.ts';
import { parseAppRecord } from './app-record.ts';
import { createApp, pushDraft, saveDraftAsVersion } from './draft-assets.ts';
import { loadAppRecord } from './installed-apps.ts';
import { sha256Hex } from './install-plan.ts';

const APP = 'notes';
const RECORD = appRecordPath(APP);
const bytes = (text: string) => new TextEncoder().encode(text);

let w: TestWorkspace | null = null;
const hubs: HeadlessHub[] = [];
beforeAll(() => initCrypto());
afterEach(async () => {
  for (const hub of hubs.splice(0)) await hub.close();
  await w?.close();
  w = null;
});

async function twoDevices(): Promise<[HeadlessHub, HeadlessHub]> {
  w = await startWorkspace(2);
  const a = await w.hub(w.members[0]);
  const b = await w.hub(w.members[1]);
  hubs.push(a, b);
  return [a, b];
}

/** The connections (every one, or one member's) hold back the file's deliveries until `release` is called. */
function holdFile(hub: HeadlessHub, path: string, memberId?: string): () => void {
  const wire = readFileId(hub.meta, path)!;
  const connections = relayOf(w!.svc).connections(w!.workspaceId).filter((c) => memberId === undefined || c.memberId === memberId);
  for (const conn of connections) conn.faults = { ...conn.faults, holdWires: new Set([wire]) };
  return () => {
    for (const conn of connections) conn.outbox.releaseWires([wire]);
  };
}

/** The record's text on a device, read afresh once both devices hold the same text. */
async function settledTexts(a: HeadlessHub, b: HeadlessHub): Promise<string> {
  let texts: string[] = [];
  await eventually(() => {
    void Promise.all([a.files.readFile(RECORD), b.files.readFile(RECORD)]).then((read) => (texts = read));
    return texts.length === 2 && texts[0] === texts[1] && texts[0] !== '';
  }, 'both devices on one record text', 15000);
  return texts[0];
}

describe('one install record written by two devices at once', () => {
  test('ten rounds of two pushes of the same draft: the record parses on both devices and holds one of the two', async () => {
    const [a, b] = await twoDevices();
    await createApp(a.files, { name: APP, displayName: 'Notes' });
    await eventually(() => readFileId(b.meta, RECORD) !== null, 'the record on the second device');
    await settledTexts(a, b);
    for (let round = 0; round < 10; round++) {
      const release = holdFile(a, RECORD);
      const mine = bytes(`<p>a ${round}</p>`);
      const theirs = bytes(`<p>b ${round} from the other device</p>`);
      await Promise.all([
        pushDraft(a.files, { name: APP, assets: new Map([['index.html', mine]]) }),
        pushDraft(b.files, { name: APP, assets: new Map([['index.html', theirs]]) }),
      ]);
      release();
      const text = await settledTexts(a, b);
      const record = parseAppRecord(text);
      expect(record, `round ${round}: ${text}`).not.toBeNull();
      expect([await sha256Hex(mine), await sha256Hex(theirs)]).toContain(record!.versions.draft.files['index.html']);
    }
    // A push made after the other device's arrived wins, and leaves one record behind.
    const last = bytes('<p>after both</p>');
    await pushDraft(b.files, { name: APP, assets: new Map([['index.html', last]]) });
    const text = await settledTexts(a, b);
    expect(JSON.parse(text).versions.draft.files['index.html']).toBe(await sha256Hex(last));
  }, 120_000);
});

describe('a push on a draft record this device has not caught up with', () => {
  test('writes the bytes it pushes when what is stored differs, so pushing again repairs the draft', async () => {
    const [a, b] = await twoDevices();
    const INDEX = appCodePath(APP, 'draft', 'index.html');
    const mine = bytes('<p>mine</p>');
    const theirs = bytes('<p>theirs</p>');
    await createApp(a.files, { name: APP });
    await pushDraft(a.files, { name: APP, assets: new Map([['index.html', mine]]) });
    await settledTexts(a, b);
    // Of two records side by side the last one counts, and Yjs puts the higher client id's last: the
    // device behind is the one whose record then wins.
    const recordId = readFileId(a.meta, RECORD)!;
    const [docA, docB] = await Promise.all([a.openWire(recordId), b.openWire(recordId)]);
    const [behind, ahead, behindMember] = docA.clientID > docB.clientID ? [a, b, w!.members[0]] : [b, a, w!.members[1]];

    const release = holdFile(a, RECORD, behindMember.userId);
    await pushDraft(ahead.files, { name: APP, assets: new Map([['index.html', theirs]]) });
    await eventually(() => readPlainHash(behind.meta, INDEX) !== null && readPlainHash(behind.meta, INDEX) === readPlainHash(ahead.meta, INDEX), 'their bytes stored, as the device behind sees');
    // The device behind still reads its own record, naming its bytes.
    await pushDraft(behind.files, { name: APP, assets: new Map([['index.html', mine]]) });
    release();
    await settledTexts(a, b);
    expect((await loadAppRecord(behind.files, APP))!.versions.draft.files['index.html']).toBe(await sha256Hex(mine));

    // "Keep mine": the same bundle pushed again, then saved.
    await pushDraft(behind.files, { name: APP, assets: new Map([['index.html', mine]]) });
    await saveDraftAsVersion(behind.files, { name: APP, version: '1.0.0', files: [] });
    expect(await behind.files.readBlob(appCodePath(APP, '1.0.0', 'index.html'))).toEqual(mine);
  }, 60_000);
});
