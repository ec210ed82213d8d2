// A request to the test's devservice as one account, the way a script or
// another program of the account would make it; a refusal fails the test.
import assert from 'node:assert/strict';

/** The JSON reply of `method path` with `body`, sent with the account's `token`. */
export async function serviceCall(service, token, method, path, body) {
  const reply = await fetch(`${service.url}${path}`, {
    method, headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' }, body: body ? JSON.stringify(body) : undefined,
  });
  const text = await reply.text();
  assert.ok(reply.ok, `${method} ${path}: ${reply.status} ${text}`);
  return JSON.parse(text);
}
