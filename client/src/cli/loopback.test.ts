import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { FakeBridge, useBridgeAndFolder, withEnv } from './agent-test-support.ts';
import { BRIDGE_BODY_LIMIT, LOOPBACK_OFF_MESSAGE, bridgeAddress, loopbackCall, loopbackCreds, loopbackCredsFile } from './loopback.ts';

const { bridge, folder } = useBridgeAndFolder('qv-loop-', (_bridge, home) => ({ HOME: home, QV_AGENT_FILE: undefined, QV_CHANNEL: undefined }));

const dot = () => join(folder.path, '.quorvane');

describe('finding the credentials file', () => {
  it('QV_AGENT_FILE wins; else the channel file; else the only agent file; else the preferred path', () => {
    mkdirSync(dot());
    expect(loopbackCredsFile()).toBe(join(dot(), 'agent.prod.json'));
    writeFileSync(join(dot(), 'agent.dev.json'), '{}');
    expect(loopbackCredsFile()).toBe(join(dot(), 'agent.dev.json'));
    writeFileSync(join(dot(), 'agent.beta.json'), '{}');
    expect(loopbackCredsFile()).toBe(join(dot(), 'agent.prod.json'));
    expect(loopbackCredsFile({ QV_CHANNEL: 'beta' })).toBe(join(dot(), 'agent.beta.json'));
    expect(loopbackCredsFile({ QV_AGENT_FILE: '/x/creds.json', QV_CHANNEL: 'beta' })).toBe('/x/creds.json');
  });

  it.each([
    ['missing', null],
    ['not JSON', '{'],
    ['without token', JSON.stringify({ url: 'http://127.0.0.1:1' })],
    ['without url', JSON.stringify({ token: 't' })],
  ])('%s credentials count as none', (_name, content) => {
    const file = join(folder.path, 'creds.json');
    if (content !== null) writeFileSync(file, content);
    expect(loopbackCreds(file)).toBeNull();
  });
});

describe('the bridge address', () => {
  it.each([['http://127.0.0.1:4100', 4100], ['http://localhost:4100/', 4100]])('accepts %s', (url, port) => {
    expect(bridgeAddress(url).port).toBe(port);
  });
  it.each([
    ['https://127.0.0.1:4100'],
    ['http://example.com:4100'],
    ['http://127.0.0.1'],
    ['http://user@127.0.0.1:4100'],
    ['http://user:pw@127.0.0.1:4100'],
    ['http://127.0.0.1:4100/api'],
    ['http://127.0.0.1:4100/?x=1'],
    ['http://127.0.0.2:4100'],
    ['http://[::1]:4100'],
    ['not a url'],
  ])('refuses %s', (url) => {
    expect(() => bridgeAddress(url)).toThrow(/not a loopback address .*refusing to send the token there/);
  });

  it('a credentials file naming another host gets no request at all', async () => {
    const file = bridge.writeCreds(join(folder.path, 'creds.json'), `http://evil.test:${bridge.port}`);
    const restore = withEnv({ QV_AGENT_FILE: file });
    try {
      await expect(loopbackCall('list', {})).rejects.toThrow(/refusing to send the token/);
    } finally {
      restore();
    }
    expect(bridge.requests).toEqual([]);
  });
});

describe('calling the bridge', () => {
  beforeEach(() => {
    process.env.QV_AGENT_FILE = bridge.writeCreds(join(folder.path, 'creds.json'));
  });

  it('posts {op, args} with the token and no Origin, and returns the data', async () => {
    bridge.handler = (req) => ({ data: { echo: req.args } });
    expect(await loopbackCall('read', { path: 'a.md' })).toEqual({ echo: { path: 'a.md' } });
    expect(bridge.requests[0]).toMatchObject({ op: 'read', args: { path: 'a.md' } });
    expect(bridge.requests[0].headers['content-type']).toBe('application/json');
    expect(bridge.requests[0].headers.origin).toBeUndefined();
  });

  it.each([
    [{ error: 'reserved path' }, 'reserved path'],
    [{ status: 504, body: { error: 'timeout' } }, 'timeout'],
    [{ status: 500, body: 'not json' }, 'request failed (500)'],
    [{ status: 403, body: {} }, 'request failed (403)'],
  ])('a failure answer %j fails with %j', async (answer, message) => {
    bridge.handler = () => answer as any;
    await expect(loopbackCall('rm', { path: 'x' })).rejects.toThrow(message);
  });

  it('a busy bridge is tried again until it takes the call; past the retry time busy is the answer', async () => {
    let refusals = 3;
    bridge.handler = () => (refusals-- > 0 ? { status: 503, body: { error: 'busy' } } : { data: 'taken' });
    expect(await loopbackCall('write', { path: 'a.md', content: 'x' }, { firstPauseMs: 1 })).toBe('taken');
    expect(bridge.requests.map((r) => r.op)).toEqual(['write', 'write', 'write', 'write']);

    bridge.requests.length = 0;
    bridge.handler = () => ({ status: 503, body: { error: 'busy' } });
    await expect(loopbackCall('write', { path: 'a.md', content: 'x' }, { busyRetryMs: 100, firstPauseMs: 5 })).rejects.toThrow(/^busy$/);
    expect(bridge.requests.length).toBeGreaterThan(1);
  });

  it('no credentials: the off message', async () => {
    process.env.QV_AGENT_FILE = join(folder.path, 'none.json');
    await expect(loopbackCall('list')).rejects.toThrow(LOOPBACK_OFF_MESSAGE);
  });

  it('a program that has ended: asks whether it is running', async () => {
    const gone = await new FakeBridge().start();
    const file = gone.writeCreds(join(folder.path, 'stale.json'));
    await gone.stop();
    process.env.QV_AGENT_FILE = file;
    await expect(loopbackCall('list')).rejects.toThrow(/^can't reach the app \(.*ECONNREFUSED.*\)\. Is Quorvane running\?$/);
  });

  it('a body over the bridge limit is refused before it is sent; one at the limit goes', async () => {
    const overhead = Buffer.byteLength(JSON.stringify({ op: 'write', args: { content: '' } }));
    await expect(loopbackCall('write', { content: 'x'.repeat(BRIDGE_BODY_LIMIT - overhead + 1) })).rejects.toThrow(
      /too large for the local agent bridge/,
    );
    expect(bridge.requests).toEqual([]);
    await loopbackCall('write', { content: 'x'.repeat(BRIDGE_BODY_LIMIT - overhead) });
    expect(bridge.requests.length).toBe(1);
  });
});
