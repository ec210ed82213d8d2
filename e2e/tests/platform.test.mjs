// The platform around the page: deep links from the launch and from a second
// start, the permission table, HTTP through the native service, and the
// History menu's keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { Program } from '../lib/program.mjs';

const run = promisify(execFile);

let program;
let server;
let serverBase;

// Every byte value twice, so a text decoding anywhere on the way would show.
const binaryBody = Buffer.from(Array.from({ length: 512 }, (_, i) => i & 0xff));

before(async () => {
  server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      if (req.url === '/binary') {
        res.writeHead(200, { 'content-type': 'application/octet-stream', 'x-test-header': 'present' });
        res.end(binaryBody);
      } else if (req.url === '/echo') {
        res.writeHead(202, 'Taken', {
          'x-method': req.method,
          'x-origin': req.headers.origin ?? '',
          'x-authorization': req.headers.authorization ?? '',
          'x-user-agent': req.headers['user-agent'] ?? '',
        });
        res.end(Buffer.concat(chunks));
      } else if (req.url === '/moved') {
        res.writeHead(302, { location: '/binary' });
        res.end();
      } else {
        res.writeHead(404, { 'content-type': 'text/plain' });
        res.end('missing');
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  serverBase = `http://127.0.0.1:${server.address().port}`;
  program = await Program.start({ name: 'platform', args: ['qv://w/abc'] });
});

after(async () => {
  await program?.stop();
  server?.close();
});

async function mapState(id) {
  const { stdout } = await run('xwininfo', ['-id', id]);
  return stdout.match(/Map State: (\w+)/)?.[1];
}

async function mainWindowId() {
  const windows = await program.xWindows('Quorvane');
  assert.equal(windows.length, 1, JSON.stringify(windows));
  return windows[0].id;
}

async function listenToDeepLinks() {
  await program.exec(`window.__deepLinks = [];
    window.__QV_INTERNALS__.listen('qv://deep-link', (e) => window.__deepLinks.push(e.payload));`);
}

test('the launch link waits for the page: the take returns it once, then null', async () => {
  const first = await program.invoke('qv_take_pending_deep_link', {});
  assert.equal(first.ok, true, JSON.stringify(first));
  if (first.value === null) {
    // The web client took it itself and opened the place.
    assert.match(await program.url(), /\/w\/abc$/);
  } else {
    assert.equal(first.value, 'qv://w/abc');
  }
  assert.deepEqual(await program.invoke('qv_take_pending_deep_link', {}), { ok: true, value: null });
});

test('a second start with a link announces it to the page and brings the window forward', async () => {
  await listenToDeepLinks();
  const id = await mainWindowId();
  await run('xdotool', ['windowunmap', '--sync', id]);
  assert.notEqual(await mapState(id), 'IsViewable');

  const second = await program.startAgain(['qv://w/abc']);
  assert.equal(second.code, 0, second.output);
  // Once through the deep-link service, once as typed.
  await program.waitFor(async () => (await program.exec('return window.__deepLinks.length')) >= 2, 'two deep-link events');
  assert.deepEqual(await program.exec('return window.__deepLinks'), ['qv://w/abc', 'qv://w/abc']);
  await program.waitFor(async () => (await mapState(id)) === 'IsViewable', 'the window to come back');
  assert.equal((await program.xWindows('Quorvane')).length, 1);
  const taken = await program.invoke('qv_take_pending_deep_link', {});
  assert.deepEqual(taken, { ok: true, value: 'qv://w/abc' });
});

test('a second start without arguments only presents the window', async () => {
  await listenToDeepLinks();
  const id = await mainWindowId();
  await run('xdotool', ['windowunmap', '--sync', id]);
  const second = await program.startAgain([]);
  assert.equal(second.code, 0, second.output);
  await program.waitFor(async () => (await mapState(id)) === 'IsViewable', 'the window to come back');
  // Give a stray event the time to arrive before asserting there was none.
  await program.settle('new Promise((r) => setTimeout(r, 200))');
  assert.deepEqual(await program.exec('return window.__deepLinks'), []);
  assert.deepEqual(await program.invoke('qv_take_pending_deep_link', {}), { ok: true, value: null });
});

test('service commands pass the permission table or are refused by name', async () => {
  assert.deepEqual(await program.invoke('plugin:dialog|save', {}), {
    ok: false,
    error: 'Command plugin:dialog|save not allowed by ACL',
    type: 'string',
    isError: false,
  });
  assert.equal((await program.invoke('plugin:deep-link|get_current', {})).error,
    'Command plugin:deep-link|get_current not allowed by ACL');
  const home = await program.invoke('plugin:path|resolve_directory', { directory: 'home' });
  assert.deepEqual(home, { ok: true, value: program.home });
  assert.deepEqual(await program.invoke('plugin:app|version', {}), { ok: true, value: '1.1.7' });
  const refused = await program.invoke('plugin:shell|open', { path: 'file:///etc/passwd' });
  assert.equal(refused.error, 'only http, https and mailto links may be opened: file:///etc/passwd');
  const missing = await program.invoke('plugin:opener|reveal_item_in_dir', { paths: ['/no/such/place'] });
  assert.equal(missing.error, 'no such file or folder: /no/such/place');
  // Allowed, but nothing on Linux answers it: a text, never a fake success.
  const tray = await program.invoke('plugin:tray|new', {});
  assert.deepEqual([tray.ok, typeof tray.error], [false, 'string']);
});

// One request through the page's own view of the service: fetch, send, read.
const pageFetch = `(async (method, url, headers, data) => {
  const q = window.__QV_INTERNALS__;
  const rid = await q.invoke('plugin:http|fetch', { clientConfig: { method, url, headers, data } });
  const head = await q.invoke('plugin:http|fetch_send', { rid });
  const body = await q.invoke('plugin:http|fetch_read_body', { rid: head.rid });
  return { ...head, body };
})(arguments[0], arguments[1], arguments[2], arguments[3])`;

test('HTTP from the page to a loopback server: status, headers, binary body byte-exact', async () => {
  const got = await program.settle(pageFetch, ['GET', `${serverBase}/binary`, [], null]);
  assert.equal(got.ok, true, JSON.stringify(got));
  assert.equal(got.value.status, 200);
  assert.equal(got.value.url, `${serverBase}/binary`);
  const headers = Object.fromEntries(got.value.headers.map(([n, v]) => [n.toLowerCase(), v]));
  assert.equal(headers['x-test-header'], 'present');
  assert.deepEqual(Buffer.from(got.value.body, 'base64'), binaryBody);

  const sent = Buffer.from([0, 1, 2, 250, 255, 13, 10]);
  const echoed = await program.settle(pageFetch, [
    'POST',
    `${serverBase}/echo`,
    [['Origin', 'quorvane://localhost'], ['Authorization', 'Bearer t0k3n']],
    sent.toString('base64'),
  ]);
  assert.equal(echoed.ok, true, JSON.stringify(echoed));
  assert.equal(echoed.value.status, 202);
  assert.equal(echoed.value.statusText, 'Taken');
  const echoedHeaders = Object.fromEntries(echoed.value.headers.map(([n, v]) => [n.toLowerCase(), v]));
  assert.equal(echoedHeaders['x-origin'], 'quorvane://localhost');
  assert.equal(echoedHeaders['x-authorization'], 'Bearer t0k3n');
  assert.match(echoedHeaders['x-user-agent'], /^Quorvane\/1\.1\.7/);
  assert.deepEqual(Buffer.from(echoed.value.body, 'base64'), sent);

  const missing = await program.settle(pageFetch, ['GET', `${serverBase}/nothing`, [], null]);
  assert.equal(missing.ok, true, 'a 404 is a reply, not an error');
  assert.equal(missing.value.status, 404);
  const moved = await program.settle(pageFetch, ['GET', `${serverBase}/moved`, [], null]);
  assert.equal(moved.value.status, 200);
  assert.equal(moved.value.url, `${serverBase}/binary`);
});

test('HTTP to a foreign https host is refused with a text naming the URL', async () => {
  const refused = await program.settle(pageFetch, ['GET', 'https://example.com/api', [], null]);
  assert.deepEqual(refused, {
    ok: false,
    error: 'url not allowed on the configured scope: https://example.com/api',
    type: 'string',
    isError: false,
  });
});

test('Ctrl+[ and Ctrl+] step the page history from real key presses', async () => {
  await program.exec(`history.pushState({}, '', '/step-one'); history.pushState({}, '', '/step-two');`);
  assert.match(await program.url(), /\/step-two$/);
  const id = await mainWindowId();
  await run('xdotool', ['windowfocus', '--sync', id]);
  await run('xdotool', ['key', '--clearmodifiers', 'ctrl+bracketleft']);
  await program.waitFor(async () => /\/step-one$/.test(await program.url()), 'Back to /step-one');
  await run('xdotool', ['key', '--clearmodifiers', 'ctrl+bracketright']);
  await program.waitFor(async () => /\/step-two$/.test(await program.url()), 'Forward to /step-two');
  // Forward at the last entry changes nothing.
  await run('xdotool', ['key', '--clearmodifiers', 'ctrl+bracketright']);
  await program.settle('new Promise((r) => setTimeout(r, 150))');
  assert.match(await program.url(), /\/step-two$/);
  await program.screenshot('platform-menu.png');
});

test("Ctrl+Z reaches the page first; the Edit menu's Undo acts only on keys the page leaves", async () => {
  const id = await mainWindowId();
  const probe = 'document.getElementById("undo-probe")';
  for (const editorHandlesIt of [true, false]) {
    await program.exec(`const area = document.createElement('textarea');
      area.id = 'undo-probe';
      window.__undoKeys = 0;
      area.addEventListener('keydown', (e) => {
        if (!e.ctrlKey || e.key !== 'z') return;
        window.__undoKeys += 1;
        // An editor with its own history handles the key itself.
        if (arguments[0]) e.preventDefault();
      });
      document.body.appendChild(area);
      area.focus();`, [editorHandlesIt]);
    await run('xdotool', ['windowfocus', '--sync', id]);
    await run('xdotool', ['type', '--delay', '20', 'typed']);
    await program.waitFor(async () => (await program.exec(`return ${probe}.value`)) === 'typed', 'the typing');
    await run('xdotool', ['key', '--clearmodifiers', 'ctrl+z']);
    await program.waitFor(async () => (await program.exec('return window.__undoKeys')) === 1, 'the page to see Ctrl+Z');
    if (editorHandlesIt) {
      await program.settle('new Promise((r) => setTimeout(r, 200))');
      assert.equal(await program.exec(`return ${probe}.value`), 'typed', 'no second, native undo');
    } else {
      await program.waitFor(async () => (await program.exec(`return ${probe}.value`)) !== 'typed', 'the Edit menu to undo');
    }
    assert.equal(await program.exec('return window.__undoKeys'), 1);
    await program.exec(`${probe}.remove()`);
  }
});

test('the menu bar leads through Edit, History and Window to Help › About Quorvane', async () => {
  const id = await mainWindowId();
  await run('xdotool', ['windowfocus', '--sync', id]);
  // F10 opens the menu bar at Edit; Help is the fourth submenu.
  await run('xdotool', ['key', 'F10']);
  await run('xdotool', ['key', '--delay', '80', 'Right', 'Right', 'Right', 'Down', 'Return']);
  const about = await program.waitFor(async () => {
    const { stdout } = await run('xwininfo', ['-root', '-tree']);
    return stdout.split('\n').find((line) => line.includes('"About Quorvane"'))?.trim().split(' ')[0];
  }, 'the About dialog');
  const { stdout } = await run('xprop', ['-id', about, 'WM_NAME']);
  assert.match(stdout, /About Quorvane/);
  await run('xdotool', ['windowfocus', '--sync', about]);
  await run('xdotool', ['key', 'Escape']);
});
