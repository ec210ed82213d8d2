// The encryption core's footing in the real webview: libsodium's WebAssembly
// under the program's own page policy, and a device key in IndexedDB that
// outlives the program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Program, removeFolder } from '../lib/program.mjs';
import { loadPageModule } from '../lib/page-module.mjs';

let program;
let home;

before(async () => {
  program = await Program.start({ name: 'encryption' });
  home = program.home;
});

after(async () => {
  await program?.stop();
  if (home) await removeFolder(home);
});

// The lazily loaded chunk the boot imports, found the way the page finds it.
async function sodiumChunkUrl() {
  const found = await program.settle(`(async () => {
    const entry = document.querySelector('script[type=module]').src;
    const text = await (await fetch(entry)).text();
    const name = text.match(/libsodium-wrappers-[\\w-]+\\.js/);
    return name ? new URL('/assets/' + name[0], location.href).href : null;
  })()`);
  assert.equal(found.ok, true, JSON.stringify(found));
  assert.match(found.value ?? '', /^quorvane:\/\/localhost\/assets\/libsodium-wrappers-[\w-]+\.js$/);
  return found.value;
}

test("libsodium's WebAssembly loads under the page policy and Argon2id at interactive limits completes", async () => {
  const url = await sodiumChunkUrl();
  const result = await program.settle(
    `(async () => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const sodium = (await import(arguments[0])).default;
      await sodium.ready;
      const salt = Uint8Array.from({ length: sodium.crypto_pwhash_SALTBYTES }, (_, i) => i);
      const started = performance.now();
      const key = sodium.crypto_pwhash(32, 'correct horse battery staple', salt,
        sodium.crypto_pwhash_OPSLIMIT_INTERACTIVE, sodium.crypto_pwhash_MEMLIMIT_INTERACTIVE,
        sodium.crypto_pwhash_ALG_ARGON2ID13);
      return {
        key: sodium.to_hex(key),
        ms: performance.now() - started,
        limits: [sodium.crypto_pwhash_OPSLIMIT_INTERACTIVE, sodium.crypto_pwhash_MEMLIMIT_INTERACTIVE],
        violations,
      };
    })()`,
    [url],
  );
  assert.equal(result.ok, true, JSON.stringify(result));
  assert.deepEqual(result.value.limits, [2, 64 * 1024 * 1024]);
  // Argon2id (v1.3, t=2, m=64 MiB, p=1) of this passphrase and the salt 00..0f.
  assert.equal(result.value.key, 'c05ce4c4dd7e0e45ee6011cc59d068ade47df1b01fc0cf9cd4678bdf68a5b7b0');
  assert.deepEqual(result.value.violations, []);
});

test('the page policy is in force: it admits WebAssembly but no script of another origin', async () => {
  const result = await program.settle(`(async () => {
    // The smallest valid module: magic and version.
    const wasm = await WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])).then(() => 'compiled', (e) => e.name);
    const foreign = await new Promise((resolve) => {
      const s = document.createElement('script');
      s.src = 'https://elsewhere.example/x.js';
      document.addEventListener('securitypolicyviolation', (e) => e.blockedURI.startsWith('https://elsewhere.example') && resolve('blocked: ' + e.violatedDirective), { once: true });
      s.onload = () => resolve('loaded');
      document.head.appendChild(s);
      setTimeout(() => resolve('no answer'), 3000);
    });
    return { wasm, foreign };
  })()`);
  assert.equal(result.ok, true, JSON.stringify(result));
  assert.equal(result.value.wasm, 'compiled');
  assert.match(result.value.foreign, /^blocked: script-src/);
});

test('the device key and what it sealed survive a restart of the program', async () => {
  await loadPageModule(program, 'shared/crypto/device-store.ts', 'qvDeviceStore');
  const sealed = await program.settle(`(async () => {
    const store = window.qvDeviceStore;
    await store.putSealed('e2e:check', new TextEncoder().encode('sealed before the restart'));
    const record = await store.deviceSealText('a second record, kept by the test');
    return { record, keys: (await store.storeKeys()).sort() };
  })()`);
  assert.equal(sealed.ok, true, JSON.stringify(sealed));
  assert.deepEqual(sealed.value.keys, ['device-key', 'e2e:check']);

  await program.stop({ keepHome: true });
  program = await Program.start({ name: 'encryption-restarted', home });
  await loadPageModule(program, 'shared/crypto/device-store.ts', 'qvDeviceStore');
  const reopened = await program.settle(
    `(async () => {
      const store = window.qvDeviceStore;
      const kept = await store.getSealed('e2e:check');
      return {
        kept: kept && new TextDecoder().decode(kept),
        second: await store.deviceOpenText(arguments[0]).catch((e) => 'failed: ' + e.name),
        keys: (await store.storeKeys()).sort(),
      };
    })()`,
    [sealed.value.record],
  );
  assert.equal(reopened.ok, true, JSON.stringify(reopened));
  assert.deepEqual(reopened.value, {
    kept: 'sealed before the restart',
    second: 'a second record, kept by the test',
    keys: ['device-key', 'e2e:check'],
  });
});
