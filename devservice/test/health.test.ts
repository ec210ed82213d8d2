import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startDevService } from '../src/app.ts';

test('health answers and unknown paths are 404 in the error form', async () => {
  const svc = await startDevService();
  try {
    const ok = await fetch(`${svc.url}/api/health`);
    assert.equal(ok.status, 200);
    assert.deepEqual(await ok.json(), { ok: true });
    const missing = await fetch(`${svc.url}/api/nope`);
    assert.equal(missing.status, 404);
    assert.deepEqual(await missing.json(), { error: 'Not found' });
  } finally {
    await svc.close();
  }
});
