import { beforeAll, describe, expect, it } from 'vitest';
import { generateIdentity, publicIdentity, serializeIdentity, type Identity } from '../crypto/identity.ts';
import { initCrypto } from '../crypto/sodium.ts';
import { AGENT_TOKEN_PREFIX, decodeAgentCredential, describeSeat, encodeAgentCredential, isAgentToken } from './agent-credential.ts';

let identity: Identity;
beforeAll(async () => {
  await initCrypto();
  identity = generateIdentity();
});

const token = `${AGENT_TOKEN_PREFIX}secret`;

/** A credential built by hand, so the decoder is tested against the format rather than the encoder. */
function raw(fields: Record<string, unknown>): string {
  const json = JSON.stringify({ v: 1, api: 'https://svc.test', ws: 'w1', tok: token, id: serializeIdentity(identity), ...fields });
  return Buffer.from(json, 'utf8').toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

describe('agent credential', () => {
  it('encodes URL-safe base64 of the members in order, without padding, and decodes back', () => {
    const text = encodeAgentCredential({ api: 'https://svc.test', workspaceId: 'w1', token, identity });
    expect(text).toMatch(/^[A-Za-z0-9_-]+$/);
    const json = Buffer.from(text.replace(/-/g, '+').replace(/_/g, '/'), 'base64').toString('utf8');
    expect(Object.keys(JSON.parse(json))).toEqual(['v', 'api', 'ws', 'tok', 'id']);
    const cred = decodeAgentCredential(text);
    expect(cred).toMatchObject({ v: 1, api: 'https://svc.test', workspaceId: 'w1', token });
    expect(publicIdentity(cred.identity)).toEqual(publicIdentity(identity));
  });

  it.each([
    ['blanks and a final newline', () => `  ${raw({})}\n`, 'https://svc.test'],
    ['one trailing slash removed', () => raw({ api: 'https://svc.test/' }), 'https://svc.test'],
    ['of two, one stays', () => raw({ api: 'https://svc.test//' }), 'https://svc.test/'],
  ])('decodes: %s', (_name, make, api) => {
    expect(decodeAgentCredential(make()).api).toBe(api);
  });

  it.each([
    ['v as a string', () => raw({ v: '1' })],
    ['v 2', () => raw({ v: 2 })],
    ['a token without the seat prefix', () => raw({ tok: 'tok_x' })],
    ['no api', () => raw({ api: '' })],
    ['no workspace', () => raw({ ws: undefined })],
    ['no identity', () => raw({ id: '' })],
    ['not base64 JSON', () => 'bm90IGpzb24'],
    ['invalid UTF-8', () => Buffer.from([0xff, 0xfe]).toString('base64')],
    ['a JSON array', () => Buffer.from('[1]').toString('base64')],
    ['empty', () => ''],
  ])('refuses %s', (_name, make) => {
    expect(() => decodeAgentCredential(make())).toThrow(/^Not an agent credential\.$/);
  });

  it('a broken identity fails with its own error', () => {
    expect(() => decodeAgentCredential(raw({ id: '{"boxPublicKey":"x"}' }))).toThrow();
    expect(() => decodeAgentCredential(raw({ id: '{"boxPublicKey":"x"}' }))).not.toThrow('Not an agent credential.');
  });

  it('isAgentToken', () => {
    expect([isAgentToken(token), isAgentToken('x'), isAgentToken(undefined), isAgentToken(AGENT_TOKEN_PREFIX)]).toEqual([true, false, false, true]);
    expect(AGENT_TOKEN_PREFIX).toMatch(/^.{3}_$/);
  });

  it('describes a seat by api, workspace and the first 12 characters of its signer', () => {
    const cred = decodeAgentCredential(raw({}));
    const signer = publicIdentity(identity).signPublicKey.slice(0, 12);
    expect(describeSeat(cred)).toBe(`https://svc.test · workspace w1 · signer ${signer}…`);
  });
});
