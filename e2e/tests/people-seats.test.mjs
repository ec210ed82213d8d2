// The People page and agent seats in the real window against devservice: the
// admin invites a second account (granted the workspace key at once) and
// creates a seat whose credential the window shows once. With that credential
// alone, in a HOME of its own and with no program behind it, the seat's qv
// (set up by the very line the window shows) writes a file the admin's window
// shows, installs and pushes an app from a folder, and the MCP server lists
// and reads through the official SDK client. The admin revokes the seat in
// the window: a new process is refused, the open MCP session's socket is
// gone, and nothing written afterwards reaches the seat. The page and the
// credential panel are photographed in a light and a dark palette.
import 'fake-indexeddb/auto';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import WebSocket from 'ws';
import { createAccount } from '../../devservice/src/routes/accounts.ts';
import { keysState } from '../../devservice/src/routes/keys.ts';
import { buildCli } from '../../client/scripts/build-cli.mjs';
import { SeatSession } from '../../client/src/cli/seat-session.ts';
import { decodeAgentCredential } from '../../client/src/shared/agents/agent-credential.ts';
import { publicIdentity } from '../../client/src/shared/crypto/identity.ts';
import { OtherDevice, startOwnService } from '../lib/other-device.mjs';
import { removeFolder } from '../lib/program.mjs';
import { dotFolder, runQv } from '../lib/qv-cli.mjs';
import { clickButton, goTo, pageText, photograph, showing, startUnlocked, typeInto, waitScreen, waitShowing, waitText } from '../lib/window-actions.mjs';

const PASSPHRASE = 'people passphrase';
const SEAT_NAME = 'Claude on the laptop';
const SAVED_AS = 'team-notes-claude-on-the-laptop';
const REFUSED = 'qv: 401: {"error":"Unauthorized"}\n';

let service;
let base;
let admin;
let invitee;
let member;
let workspace;
let key;
/** The admin's other device, which made the admin's identity and the workspace key. */
let adminDevice;
let program;
let seatHome;
let scratch;
let credential;
let mcpServer;
const restoreCliDist = process.env.QV_CLI_DIST;

before(async () => {
  // The scripts the setup line downloads, built from this tree.
  scratch = mkdtempSync(join(tmpdir(), 'qv-e2e-people-'));
  await buildCli(join(scratch, 'cli'));
  process.env.QV_CLI_DIST = join(scratch, 'cli');
  mkdirSync(join(scratch, 'bin'));
  writeFileSync(join(scratch, 'bin', 'claude'), '#!/bin/sh\nprintf \'%s\\n\' "$@" > "$HOME/claude-args"\n', { mode: 0o755 });

  ({ service, base } = await startOwnService());
  admin = createAccount(service, { name: 'Ines Admin', email: 'ines@example.test', password: 'a-long-password' });
  invitee = createAccount(service, { name: 'Nora Invitee', email: 'nora@example.test', password: 'a-long-password' });
  member = createAccount(service, { name: 'Milo Member', email: 'milo@example.test', password: 'a-long-password' });
  workspace = service.addWorkspace(admin.id, 'Team Notes');
  workspace.members.add(member.id);

  // The admin's identity and the workspace key come from another device; the invitee has keys too.
  adminDevice = await OtherDevice.publishIdentity(service, admin, PASSPHRASE);
  key = await adminDevice.mintKey(workspace);
  await OtherDevice.publishIdentity(service, invitee, 'invitee passphrase');

  program = await startUnlocked('people-seats', { service, base, user: admin, passphrase: PASSPHRASE });
  seatHome = mkdtempSync(join(tmpdir(), 'qv-e2e-seat-home-'));
});

after(async () => {
  if (restoreCliDist === undefined) delete process.env.QV_CLI_DIST;
  else process.env.QV_CLI_DIST = restoreCliDist;
  await program?.stop();
  await service?.close();
  for (const folder of [seatHome, scratch]) if (folder) await removeFolder(folder);
});

const rowsText = () => program.exec(`return [...document.querySelectorAll('[role="listitem"]')].map((r) => r.textContent)`);
const seatRows = () => program.exec(`return [...document.querySelectorAll('section[aria-label="Agent seats"] [data-seat]')].map((r) => r.textContent)`);
const copied = (label) => program.exec('return document.querySelector(arguments[0])?.textContent ?? null', [`[data-copy="${label}"]`]);
// Node 22 first, and a stand-in for the coding agent's `claude` that notes how it was asked to start the MCP server.
const seatEnv = () => ({ PATH: `${join(scratch, 'bin')}:${dirname(process.execPath)}:${process.env.PATH}`, HOME: seatHome });
const qv = (...args) => runQv(seatHome, args);

/** Waits for the Shared Files page to list a file in the folder `notes`, opening the folder when it is closed. */
async function showsFile(path) {
  const row = (p) => `[role="treeitem"][data-path="${p}"]`;
  await goTo(program, `/w/${workspace.id}/shared`);
  await waitShowing(program, row('notes'));
  await program.exec(
    `if (!document.querySelector(arguments[1])) document.querySelector(arguments[0]).click()`, [row('notes'), row('notes/todo.md')],
  );
  await waitShowing(program, row(path));
}

async function adminHub() {
  const seat = decodeAgentCredential(credential);
  return adminDevice.openHub(workspace, key, { trustedSignKeys: new Set([adminDevice.signKey, publicIdentity(seat.identity).signPublicKey]) });
}

test('the admin invites a second account, who is granted the key at once', async () => {
  await goTo(program, `/w/${workspace.id}/people`);
  await waitScreen(program, 'People');
  await program.waitFor(async () => (await rowsText()).length === 2, 'the owner and the member listed', 30000);
  assert.match(await pageText(program), /2 in Team Notes/);

  assert.ok(await clickButton(program, 'Add person'));
  await typeInto(program, 'form[aria-label="Add someone"] input', invitee.email);
  assert.ok(await clickButton(program, 'Invite', 'form[aria-label="Add someone"]'));
  await program.waitFor(async () => (await rowsText()).some((r) => r.includes(invitee.email) && r.includes('Pending')), 'the invitation listed', 30000);
  assert.ok(!(await showing(program, 'form[aria-label="Add someone"]')), 'the form closes on success');
  // The invitee already had keys and the policy grants automatically, so the key went with the invitation.
  await program.waitFor(() => keysState(service).grants.get(workspace.id)?.has(invitee.id), 'the invitee granted the key', 30000);
});

test('the admin creates a seat; the credential is shown once, and the seat holds the key', async () => {
  assert.ok(await clickButton(program, 'Add agent seat'));
  await typeInto(program, 'form[aria-label="New agent seat"] input', SEAT_NAME);
  assert.ok(await clickButton(program, 'Create seat', 'form[aria-label="New agent seat"]'));
  await waitText(program, `“${SEAT_NAME}” can now reach Team Notes`);
  assert.match(await pageText(program), /quorvane-seat-team-notes-claude-on-the-laptop\.md/);
  await photograph(program, 'people-seat-credential');
  assert.ok(await clickButton(program, 'Set it up by hand instead'));
  credential = await copied('Credential');
  assert.ok(credential, 'the credential block');
  const seat = decodeAgentCredential(credential);
  assert.equal(seat.api, base);
  assert.equal(seat.workspaceId, workspace.id);
  assert.match(seat.token, /^qva_/);
  const terminal = await copied('Terminal (the qv CLI)');
  assert.equal(
    terminal,
    `curl -fsSLo ~/.quorvane/qv.mjs --create-dirs ${base}/qv.mjs && node ~/.quorvane/qv.mjs seat add '${credential}' --name ${SAVED_AS}`,
  );
  const mcp = await copied('Claude Code (MCP)');
  assert.equal(
    mcp,
    `curl -fsSLo ~/.quorvane/qv-mcp.mjs --create-dirs ${base}/qv-mcp.mjs && claude mcp add quorvane -e QV_SEAT=${credential} -- node ~/.quorvane/qv-mcp.mjs`,
  );
  await photograph(program, 'people-seat-credential-by-hand');

  await program.waitFor(async () => (await seatRows()).some((r) => r.includes(SEAT_NAME) && r.includes('has key')), 'the seat row with its key', 30000);
  assert.ok(await clickButton(program, 'Done'));
  await program.waitFor(async () => !(await pageText(program)).includes('can now reach'), 'the credential gone');
  assert.ok(!(await pageText(program)).includes(credential), 'nothing of the credential stays on the page');

  // The agent's machine: the lines the window showed, run in a HOME with nothing else in it.
  const setUp = await promisify(execFile)('sh', ['-c', terminal], { env: seatEnv() });
  assert.equal(setUp.stdout, `saved seat "${SAVED_AS}" → ${base} workspace ${workspace.id}\n`);
  await promisify(execFile)('sh', ['-c', mcp], { env: seatEnv() });
  const registered = readFileSync(join(seatHome, 'claude-args'), 'utf8').split('\n').slice(0, -1);
  assert.deepEqual(registered, ['mcp', 'add', 'quorvane', '-e', `QV_SEAT=${credential}`, '--', 'node', join(dotFolder(seatHome), 'qv-mcp.mjs')]);
  mcpServer = { command: registered[6], args: registered.slice(7), env: { QV_SEAT: credential } };
});

test('with the credential alone, qv writes a file the window shows and pushes an app from a folder', async () => {
  assert.deepEqual(await qv('write', 'notes/todo.md', 'buy', 'milk'), { status: 0, stdout: '', stderr: '' });
  await showsFile('notes/todo.md');

  const app = join(seatHome, 'my-app');
  mkdirSync(app);
  writeFileSync(join(app, 'index.html'), '<script type="application/qv+json">{"name":"log"}</script><p>log</p>');
  assert.equal((await qv('app', 'create', 'log')).status, 0);
  const pushed = await qv('app', 'draft', 'push', 'log', app);
  assert.equal(pushed.stdout, `pushed 1 file(s) into log's draft\n  index.html\n${base}/w/${workspace.id}/app/log?v=draft\n`);
  assert.equal((await qv('app', 'save', 'log')).stdout, `saved log v0.0.1\n${base}/w/${workspace.id}/app/log\n`);
  // The People page counts the app the seat installed.
  await goTo(program, `/w/${workspace.id}/people`);
  await program.waitFor(async () => (await rowsText()).some((r) => r.includes(admin.email) && r.includes('All 1 app')), 'the app in the window', 30000);
});

test('the MCP server lists and reads; revoking cuts off new processes, the open session and every later frame', async () => {
  // Started the way the coding agent was told to start it.
  const transport = new StdioClientTransport({
    command: mcpServer.command, args: mcpServer.args, env: { ...seatEnv(), ...mcpServer.env }, stderr: 'pipe',
  });
  let serverErrors = '';
  transport.stderr.on('data', (chunk) => (serverErrors += chunk));
  const client = new Client({ name: 'e2e-agent', version: '1.0.0' });
  await client.connect(transport).catch((error) => {
    throw new Error(`${error.message}; qv-mcp said: ${serverErrors}`);
  });
  // A session of the seat that stays open across the revocation, counting what its socket receives.
  const frames = [];
  let closedWith = null;
  const session = new SeatSession(decodeAgentCredential(credential), {
    connect: (url) => {
      const socket = new WebSocket(url);
      socket.on('message', () => frames.push(Date.now()));
      socket.on('close', (code) => (closedWith = code));
      return socket;
    },
    timeoutMs: 10000,
  });
  const hub = await adminHub();
  try {
    const list = await client.callTool({ name: 'qv_list', arguments: {} });
    assert.ok(JSON.parse(list.content[0].text).paths.includes('notes/todo.md'));
    const read = await client.callTool({ name: 'qv_read', arguments: { path: 'notes/todo.md' } });
    assert.deepEqual(JSON.parse(read.content[0].text), { path: 'notes/todo.md', content: 'buy milk' });

    // Before the revocation the seat receives what the admin writes.
    await session.run('list', {});
    await hub.files.writeFile('notes/before.md', 'seen by the seat');
    await hub.flush();
    await program.waitFor(async () => (await session.run('list', {})).paths.includes('notes/before.md'), 'the seat receiving a write', 30000);
    assert.ok(frames.length > 0);

    await program.waitFor(async () => (await seatRows()).some((r) => r.includes(SEAT_NAME)), 'the seat row', 30000);
    await program.exec(`document.querySelector('section[aria-label="Agent seats"] button[aria-label="Revoke"]').click()`);
    await waitText(program, 'Revoke this agent seat?');
    assert.match(await pageText(program), new RegExp(`${SEAT_NAME} stops receiving anything from Team Notes right away`));
    await photograph(program, 'people-seat-revoke');
    assert.ok(await clickButton(program, 'Revoke', '[role="dialog"]'));
    await program.waitFor(async () => (await seatRows()).length === 0, 'the seat row gone', 30000);
    await program.waitFor(() => closedWith !== null, 'the seat’s socket closed', 30000);
    assert.equal(closedWith, 4403);
    const seen = frames.length;

    const refused = await qv('ls');
    assert.equal(refused.status, 1);
    assert.equal(refused.stderr, REFUSED);
    let next;
    await program.waitFor(async () => (next = await client.callTool({ name: 'qv_list', arguments: {} })).isError, 'the MCP session failing', 30000);
    assert.deepEqual(next.content, [{ type: 'text', text: 'error: sync socket closed (4403: access revoked)' }]);

    // A write after the revocation reaches the admin's window and not the seat.
    await hub.files.writeFile('notes/after.md', 'not for the seat');
    await hub.flush();
    await showsFile('notes/after.md');
    assert.equal(frames.length, seen, 'no frame reached the seat after the revocation');
    await assert.rejects(session.run('read', { path: 'notes/after.md' }));
  } catch (error) {
    error.message += `\nqv-mcp said: ${serverErrors}`;
    throw error;
  } finally {
    await client.close();
    await hub.close();
    await session.end().catch(() => {});
  }
});

test('the People page with a member, an invitation and a seat', async () => {
  await goTo(program, `/w/${workspace.id}/people`);
  await program.waitFor(async () => (await rowsText()).length === 3, 'the people listed', 30000);
  // A second seat, so the section shows a row; its credential is dismissed at once.
  assert.ok(await clickButton(program, 'Add agent seat'));
  await typeInto(program, 'form[aria-label="New agent seat"] input', 'Nightly report bot');
  assert.ok(await clickButton(program, 'Create seat', 'form[aria-label="New agent seat"]'));
  await waitText(program, '“Nightly report bot” can now reach Team Notes');
  assert.ok(await clickButton(program, 'Done'));
  await program.waitFor(async () => (await seatRows()).some((r) => /Nightly report bot.*qva_.*never used.*has key/.test(r)), 'the seat row', 30000);
  const rows = await rowsText();
  assert.match(rows[0], /Ines Admin\(you\)/);
  assert.match(rows[1], /Milo Member/);
  assert.match(rows[2], /nora@example\.testPending/);
  await photograph(program, 'people-page');
});
