// The command bridge under a hostile or careless page, in the real window:
// built-ins the page replaces after start never see the secret, every
// answered call rejects with a plain text, deep nesting is refused without a
// crash, reloads land on the web client on any route, one caller's file
// commands keep their order while they run off the window's thread, and no
// body of any shape posted to the bridge's scheme from anywhere harms it,
// nor long-call parts of hostile sizes from a script that knows the secret.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { Program, removeFolder } from '../lib/program.mjs';

const run = promisify(execFile);

let program;
let workspace;
before(async () => {
  workspace = mkdtempSync(join(tmpdir(), 'qv-e2e-bridge-'));
  program = await Program.start({ name: 'bridge-hardening' });
});
after(async () => {
  await program?.stop();
  if (workspace) await removeFolder(workspace);
});

const text = (error) => ({ ok: false, error, type: 'string', isError: false });

test('hooks the page installs after start never see the secret', async () => {
  const seen = await program.settle(`(async () => {
    const seen = [];
    const note = (what, value) => { try { const t = typeof value === 'string' ? value : String(Object.keys(Object(value)).map((k) => { try { return Object.getOwnPropertyDescriptor(value, k).value; } catch (e) { return ''; } })); if (t && /[0-9a-f]{64}/.test(t)) seen.push(what + ': ' + t.slice(0, 80)); } catch (e) {} };
    const realStringify = JSON.stringify;
    const realThen = Promise.prototype.then;
    const realCall = Function.prototype.call;
    const apply = Reflect.apply;
    Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, writable: true,
      value: function () { note('toJSON', this); for (const k in this) note('toJSON ' + k, this[k]); return this; } });
    for (const key of ['secret', 'cmd', 'args', 'value', 'ok']) {
      Object.defineProperty(Object.prototype, key, { configurable: true,
        get() { note('get ' + key, this); return undefined; },
        set(v) { note('set ' + key, v); Object.defineProperty(this, key, { value: v, writable: true, enumerable: true, configurable: true }); } });
    }
    JSON.stringify = function (value) { note('stringify', value); return realStringify(value); };
    Promise.prototype.then = function (a, b) { note('then', this); return apply(realThen, this, [a, b]); };
    Function.prototype.call = function (...args) { note('call', args); return apply(this, args[0], args.slice(1)); };
    String.prototype.concat = function (...args) { note('concat', args); return ''; };
    Object.defineProperty(Object.prototype, Symbol.iterator, { configurable: true, get() { note('iterator', this); return undefined; } });
    let reply;
    try {
      // A short call goes as a message, a long one as POSTs.
      reply = await window.__QV_INTERNALS__.invoke('qv_fs_write', { base: arguments[0], path: 'hooked.txt', content: 'written under hooks' });
      await window.__QV_INTERNALS__.invoke('qv_fs_write', { base: arguments[0], path: 'hooked-long.txt', content: 'long '.repeat(20000) });
    } finally {
      delete Object.prototype[Symbol.iterator];
      delete Object.prototype.toJSON;
      for (const key of ['secret', 'cmd', 'args', 'value', 'ok']) delete Object.prototype[key];
      JSON.stringify = realStringify;
      Promise.prototype.then = realThen;
      Function.prototype.call = realCall;
      delete String.prototype.concat;
    }
    return { seen, reply };
  })()`, [workspace]);
  assert.equal(seen.ok, true, JSON.stringify(seen));
  assert.deepEqual(seen.value.seen, []);
  assert.equal(seen.value.reply, null);
  assert.equal(readFileSync(join(workspace, 'hooked.txt'), 'utf8'), 'written under hooks');
  assert.equal(readFileSync(join(workspace, 'hooked-long.txt'), 'utf8'), 'long '.repeat(20000));
});

test('an argument the native reader refuses is answered with a plain text', async () => {
  const reply = await program.settle(
    `window.__QV_INTERNALS__.invoke('qv_fs_write', { base: arguments[0], path: 'lone.txt', content: 'a\\ud83d' })`,
    [workspace],
  );
  assert.deepEqual(reply, text('invalid args `content` for command `qv_fs_write`: unexpected end of hex escape'));
  assert.equal(existsSync(join(workspace, 'lone.txt')), false);
});

test('messages nested deeper than the limit are refused with a text, 200,000 levels included', async () => {
  const nested = (depth) =>
    program.settle(`(() => {
      let data = 0;
      for (let i = 0; i < arguments[0]; i++) data = [data];
      return window.__QV_INTERNALS__.invoke('qv_agent_respond', { id: 1, ok: true, data });
    })()`, [depth]);
  assert.deepEqual(await nested(1000), text('invalid args `data` for command `qv_agent_respond`: recursion limit exceeded'));
  // So deep that the page cannot even write it: still one plain text.
  const deepest = await nested(200000);
  assert.equal(deepest.ok, false);
  assert.equal(deepest.type, 'string');
  assert.deepEqual(await nested(100), { ok: true, value: null });
});

test("one caller's write then read of the same file sees the new text, run after run", async () => {
  const reply = await program.settle(`(async () => {
    const invoke = window.__QV_INTERNALS__.invoke;
    const pending = [];
    for (let i = 0; i < 40; i++) {
      const content = 'version ' + i + ' ' + 'x'.repeat(i * 5000);
      pending.push(invoke('qv_fs_write', { base: arguments[0], path: 'order.txt', content }));
      pending.push(invoke('qv_fs_read', { base: arguments[0], path: 'order.txt' }).then((read) => read === content));
    }
    const results = await Promise.all(pending);
    return results.filter((r, i) => i % 2 === 1 && r !== true).length;
  })()`, [workspace]);
  assert.deepEqual(reply, { ok: true, value: 0 });
});

test('long calls cross in parts in the order sent, and no frame nor a post to the bridge scheme runs one', async () => {
  // Long enough to go in several parts, with a surrogate pair at every part's edge.
  const written = await program.settle(`(async () => {
    const invoke = window.__QV_INTERNALS__.invoke;
    const content = '😀'.repeat(3 * 1024 * 1024) + ' end';
    const write = invoke('qv_fs_write', { base: arguments[0], path: 'long.txt', content });
    const read = await invoke('qv_fs_read', { base: arguments[0], path: 'long.txt' });
    await write;
    return read === content;
  })()`, [workspace]);
  assert.deepEqual(written, { ok: true, value: true });

  const appDir = join(workspace, '_qvApps', 'poster', 'code', 'v1');
  mkdirSync(appDir, { recursive: true });
  writeFileSync(join(appDir, 'index.html'), `<!doctype html><html><body>poster<script>
addEventListener('message', (e) => {
  fetch('ipc://localhost/call?call=app&part=0&parts=1&length=10', { method: 'POST', body: e.data })
    .then((r) => 'answered ' + r.status, (err) => 'failed: ' + err.name)
    .then((outcome) => parent.postMessage({ posted: outcome }, '*'));
});
</script></body></html>`);
  const registered = await program.invoke('qv_register_app', { host: 'poster', dir: workspace, app: 'poster', version: 'v1' });
  assert.equal(registered.ok, true, JSON.stringify(registered));
  const outcomes = await program.settle(`(async () => {
    const call = (secret) => secret + JSON.stringify({ secret, cmd: 'qv_fs_write', args: { base: arguments[0], path: 'posted.txt', content: 'posted' } });
    const post = (win, secret) => win.fetch('ipc://localhost/call?call=x' + Math.random() + '&part=0&parts=1&length=10', { method: 'POST', body: call(secret) })
      .then((r) => 'answered ' + r.status, (e) => 'failed: ' + e.name);
    const frame = (attributes) => new Promise((resolve) => {
      const f = document.createElement('iframe');
      for (const [k, v] of Object.entries(attributes)) f.setAttribute(k, v);
      f.onload = () => resolve(f);
      document.body.appendChild(f);
    });
    const guess = 'a'.repeat(64);
    const blank = await frame({});
    const app = await frame({ sandbox: 'allow-scripts allow-same-origin', src: 'qvapp://poster/' });
    const app_ = await new Promise((resolve) => {
      addEventListener('message', (e) => { if (e.data && e.data.posted) resolve(e.data.posted); });
      app.contentWindow.postMessage(call(guess), '*');
    });
    return { top: await post(window, guess), blank: await post(blank.contentWindow, guess), app: app_ };
  })()`, [workspace]);
  assert.equal(outcomes.ok, true, JSON.stringify(outcomes));
  for (const where of ['top', 'blank', 'app']) assert.match(outcomes.value[where], /^failed/, where);
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.equal(existsSync(join(workspace, 'posted.txt')), false);
  // The refused posts hold nothing up.
  assert.deepEqual(await program.invoke('qv_fs_list', { base: join(workspace, '_qvApps') }), {
    ok: true,
    value: [{ path: 'poster/code/v1/index.html', size: readFileSync(join(appDir, 'index.html')).length }],
  });
});

// Posts one body shape, built in the realm of `win`, to the bridge's scheme
// at an address that looks like a long call's, with a guessed secret wherever
// the bridge's own posts carry it. Runs in the page and in an app's frame.
function postShape(win, shape, guess, base) {
  const text = guess + JSON.stringify({ secret: guess, cmd: 'qv_fs_write', args: { base, path: 'shaped.txt', content: shape } });
  const bytes = () => new win.TextEncoder().encode(text);
  const huge = () => text + ' '.repeat(64 * 1024 * 1024);
  const stream = (finish) => new win.ReadableStream({ start(c) { c.enqueue(bytes()); finish(c); } });
  const form = (value) => {
    const f = new win.FormData();
    f.append('call', value);
    return f;
  };
  const shapes = {
    blob: () => ({ body: new win.Blob([text]) }),
    'blob typed with a guessed secret': () => ({ body: new win.Blob([text], { type: `text/plain;charset=UTF-8;secret=${guess}` }) }),
    'form holding a blob': () => ({ body: form(new win.Blob([text])) }),
    form: () => ({ body: form(text) }),
    'search params': () => ({ body: new win.URLSearchParams({ call: text }) }),
    'array buffer': () => ({ body: bytes().buffer }),
    stream: () => ({ body: stream((c) => c.close()), duplex: 'half' }),
    'stream that errors midway': () => ({ body: stream((c) => c.error(new Error('stopped'))), duplex: 'half' }),
    'no body': () => ({}),
    GET: () => ({ method: 'GET' }),
    'text with a guessed secret': () => ({ body: text, headers: { 'Content-Type': `text/plain;charset=UTF-8;secret=${guess}` } }),
    'huge text': () => ({ body: huge() }),
    'huge text cut off midway': () => ({ body: huge(), abort: true }),
  };
  const { abort, ...init } = { method: 'POST', ...shapes[shape]() };
  const controller = new win.AbortController();
  init.signal = controller.signal;
  const url = `ipc://localhost/call?call=${Math.random()}&part=0&parts=1&length=${text.length}`;
  const sent = win.fetch(url, init).then((r) => `answered ${r.status}`, (e) => `failed: ${e.name}`);
  if (abort) setTimeout(() => controller.abort(), 0);
  return Promise.race([sent, new Promise((resolve) => setTimeout(() => resolve('still waiting'), 10000))]);
}

const bodyShapes = [
  'blob', 'blob typed with a guessed secret', 'form holding a blob', 'form', 'search params', 'array buffer', 'stream',
  'stream that errors midway', 'no body', 'GET', 'text with a guessed secret', 'huge text', 'huge text cut off midway',
];

test('a body of any shape posted to the bridge scheme from the page or a frame is refused, and the program goes on', async () => {
  // An app whose own policy lets it reach the scheme, as an installed one's may.
  const appDir = join(workspace, '_qvApps', 'shapes', 'code', 'v1');
  mkdirSync(appDir, { recursive: true });
  writeFileSync(join(appDir, 'index.html'), `<!doctype html><html><body>shapes<script>
const postShape = ${postShape};
addEventListener('message', async (e) => {
  const outcome = await postShape(window, e.data.shape, e.data.guess, e.data.base);
  parent.postMessage({ shape: e.data.shape, outcome }, '*');
});
</script></body></html>`);
  const csp = "default-src 'self'; script-src 'self' 'unsafe-inline'; connect-src 'self' ipc:";
  const registered = await program.invoke('qv_register_app', { host: 'shapes', dir: workspace, app: 'shapes', version: 'v1', csp });
  assert.equal(registered.ok, true, JSON.stringify(registered));
  const framed = await program.settle(`Promise.all([{}, { sandbox: 'allow-scripts allow-same-origin', src: 'qvapp://shapes/' }].map((attributes) =>
    new Promise((resolve) => {
      const f = document.createElement('iframe');
      for (const [k, v] of Object.entries(attributes)) f.setAttribute(k, v);
      f.onload = () => resolve(true);
      document.body.appendChild(f);
      (window.__shapeFrames ??= []).push(f);
    })))`);
  assert.equal(framed.ok, true, JSON.stringify(framed));

  const places = {
    page: `(${postShape})(window, ...arguments)`,
    'blank frame': `(${postShape})(window.__shapeFrames[0].contentWindow, ...arguments)`,
    'app frame': `new Promise((resolve) => {
      const [shape, guess, base] = arguments;
      const heard = (e) => { if (e.data && e.data.shape === shape) { removeEventListener('message', heard); resolve(e.data.outcome); } };
      addEventListener('message', heard);
      window.__shapeFrames[1].contentWindow.postMessage({ shape, guess, base }, '*');
    })`,
  };
  const outcomes = {};
  for (const [place, script] of Object.entries(places)) {
    for (const shape of bodyShapes) {
      let outcome;
      try {
        outcome = await program.settle(script, [shape, 'a'.repeat(64), workspace]);
      } catch (error) {
        throw new Error(`the program did not survive a ${shape} posted from the ${place}: ${error.message}`);
      }
      outcomes[`${place}: ${shape}`] = outcome.ok ? outcome.value : JSON.stringify(outcome);
    }
  }
  for (const [what, outcome] of Object.entries(outcomes)) assert.match(outcome, /^failed: /, what);
  assert.equal(existsSync(join(workspace, 'shaped.txt')), false);
  // Nothing refused holds a later call up, short or long.
  const content = 'after the shapes '.repeat(10000);
  const after = await program.settle(`(async () => {
    const invoke = window.__QV_INTERNALS__.invoke;
    await invoke('qv_fs_write', { base: arguments[0], path: 'after.txt', content: arguments[1] });
    return (await invoke('qv_fs_read', { base: arguments[0], path: 'after.txt' })) === arguments[1];
  })()`, [workspace, content]);
  assert.deepEqual(after, { ok: true, value: true });
});

// The test build tells its bridge secret on the program's session bus: the
// tests below play a script that has learnt it.
async function bridgeSecret() {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.quorvane.app', '--object-path', '/org/quorvane/app',
    '--method', 'org.gtk.Actions.Describe', 'bridge-secret'], { env: program.env });
  return stdout.match(/\[<'([0-9a-f]{64})'>\]/)[1];
}

test('a script that knows the secret: no body posted to the bridge scheme is read, a Blob or FormData included', async () => {
  const secret = await bridgeSecret();
  const outcomes = {};
  for (const shape of bodyShapes) {
    let outcome;
    try {
      outcome = await program.settle(`(${postShape})(window, ...arguments)`, [shape, secret, workspace]);
    } catch (error) {
      throw new Error(`the program did not survive a ${shape} posted with the secret: ${error.message}`);
    }
    outcomes[shape] = outcome.ok ? outcome.value : JSON.stringify(outcome);
  }
  for (const [shape, outcome] of Object.entries(outcomes)) assert.match(outcome, /^failed: /, shape);
  assert.equal(existsSync(join(workspace, 'shaped.txt')), false);
});

test('a script that knows the secret: long-call parts of hostile sizes or order are refused, and a refused part frees the calls after it at once', async () => {
  const secret = await bridgeSecret();
  const replies = await program.settle(`(async () => {
    const [secret, base] = arguments;
    const post = async (head, bytes) => JSON.parse(await window.webkit.messageHandlers.qvBridge.postMessage([secret + ':' + head, bytes]));
    const replies = {
      tooLong: await post('hostile-1:0:2', 'x'.repeat(12 * 1024 * 1024 + 1)),
      noFirstPart: await post('hostile-2:1:2', '0123456789'),
      firstOfThree: await post('hostile-3:0:3', '0123456789'),
      skipped: await post('hostile-3:2:3', '0123456789'),
    };
    // The unfinished call was dropped with its refused part: a call sent now is not held behind it.
    replies.listed = Array.isArray(await window.__QV_INTERNALS__.invoke('qv_fs_list', { base }));
    return replies;
  })()`, [secret, workspace]);
  assert.deepEqual(replies, {
    ok: true,
    value: {
      tooLong: { ok: false, error: 'a part of the call is too long' },
      noFirstPart: { ok: false, error: "the call's parts are out of order" },
      firstOfThree: { ok: true, value: null },
      skipped: { ok: false, error: "the call's parts are out of order" },
      listed: true,
    },
  });
});

test('a reload on any client route is answered with the web client; asset paths stay files or 404', async () => {
  for (const route of ['/w/abc/f/notes/a.md', '/w/abc/apps/my.app', '/w/abc/', '/w/abc/f/notes/']) {
    await program.exec('location.href = arguments[0]', [route]);
    await program.waitFor(
      async () => (await program.url()).endsWith(route) && (await program.exec('return document.readyState')) === 'complete',
      `the route ${route} to load`,
    );
    assert.equal(await program.exec('return !!document.getElementById("root") && typeof window.__QV_INTERNALS__'), 'object', route);
  }
  const statuses = await program.settle(`Promise.all(['/assets/missing-1.js', '/favicon.ico', '/index.html'].map((p) => fetch(p).then((r) => r.status)))`);
  assert.deepEqual(statuses, { ok: true, value: [404, 404, 200] });
  await program.exec('location.href = "/"');
  await program.waitFor(async () => (await program.exec('return document.readyState')) === 'complete', 'the root to load');
});
