import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startDevService } from '../src/app.ts';
import type { DevService } from '../src/server.ts';
import { setUpdateRelease } from '../src/routes/updates.ts';

let svc: DevService;
before(async () => {
  svc = await startDevService();
});
after(() => svc.close());

const manifest = (query: string) => fetch(`${svc.url}/api/desktop/update${query}`);

test('no release: 204 with no body', async () => {
  const res = await manifest('?target=linux&arch=x86_64');
  assert.equal(res.status, 204);
  assert.equal(await res.text(), '');
});

test('a release for the platform is offered; other platforms get 204', async () => {
  setUpdateRelease(svc, {
    version: '1.2.0',
    notes: 'Fixes',
    pub_date: '2026-12-01T00:00:00Z',
    platforms: { 'linux-x86_64': { url: 'http://localhost/pkg', signature: 'c2ln' } },
  });
  try {
    const res = await manifest('?target=linux&arch=x86_64');
    assert.equal(res.status, 200);
    assert.deepEqual(await res.json(), {
      version: '1.2.0', notes: 'Fixes', pub_date: '2026-12-01T00:00:00Z', url: 'http://localhost/pkg', signature: 'c2ln',
    });
    assert.equal((await manifest('?target=linux&arch=aarch64')).status, 204);
  } finally {
    setUpdateRelease(svc, null);
  }
});

test('target and arch are required', async () => {
  for (const query of ['', '?target=linux', '?arch=x86_64', '?target=../x&arch=x86_64']) {
    const res = await manifest(query);
    assert.equal(res.status, 400);
    assert.deepEqual(await res.json(), { error: 'target and arch are required' });
  }
});
