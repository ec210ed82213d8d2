import { describe, expect, test } from 'vitest';
import { parseSingleFileManifest } from '../../shared/apps/app-manifest.ts';
import { agentPrompt, doorFromQuery, singleFilePrompt, starterFile, starterHtml } from './newAppTexts.ts';

describe('the agent prompt', () => {
  test('a display name that is not a folder name keeps its text on the first line and <app-name> on the command lines', () => {
    const text = agentPrompt({ workspaceName: 'Home', appName: ' My App ' });
    expect(text.split('\n')[0]).toBe('Build a Quorvane app called "My App" in the workspace "Home".');
    expect(text).toContain('qv app create <app-name>');
    expect(text).toContain('qv app draft push <app-name> <dir>');
    expect(text).not.toContain('qv app create My App');
  });

  test('a valid folder name is used on the command lines; no name reads <app name>', () => {
    expect(agentPrompt({ workspaceName: 'Home', appName: 'notes' })).toContain('qv app url notes --version draft');
    expect(agentPrompt({ workspaceName: 'Home', appName: '' }).split('\n')[0]).toContain('"<app name>"');
  });

  test('it carries the rules in order', () => {
    const text = agentPrompt({ workspaceName: 'Home', appName: 'notes' });
    const order = ['/llms.txt', 'window.qv.ready', 'JSONL', 'window.confirm', 'qv.setLocation', 'openExternal', 'build.minify = false', 'inline manifest',
      '"hosts"', 'Agent seats', 'qv seat add', 'qv app create notes', 'qv app draft notes', 'qv app save notes', 'qv app versions notes'];
    const at = order.map((part) => text.indexOf(part));
    expect(at.every((i) => i >= 0)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
  });
});

test('the single-file prompt covers the manifest, persistence, demo seeding and the readme', () => {
  const text = singleFilePrompt();
  for (const part of ['index.html', '/llms.txt', 'application/qv+json', 'lucide', 'readFile, writeFile, watch, listFiles', '_qvApps/…/data/', 'JSONL',
    'window.qv.mode is "demo"', 'Never seed', 'qv-readme']) expect(text).toContain(part);
  expect(text.trimEnd().endsWith('The app I want:')).toBe(true);
});

describe('the starter file', () => {
  test('is one index.html whose inline manifest parses', () => {
    const files = starterFile('My App', 'my-app');
    expect([...files.keys()]).toEqual(['index.html']);
    const html = new TextDecoder().decode(files.get('index.html'));
    const parsed = parseSingleFileManifest(html);
    expect(parsed.ok && parsed.manifest).toMatchObject({ name: 'my-app', version: '0.1.0', displayName: 'My App' });
    expect(html).toContain('<html lang="en">');
    expect(html).toContain('<title>My App</title>');
    expect(html).toContain('await window.qv.ready;');
    expect(html).toContain('Edit this file, hand the prompt to an agent, or pull your app from a dev server.');
    expect(html).toContain('\n          "name": "my-app",');
  });

  test('a display name with markup stays text', () => {
    const html = starterHtml('<img src=x onerror=alert(1)>', 'x');
    expect(html).not.toContain('<img');
    const parsed = parseSingleFileManifest(html);
    expect(parsed.ok && parsed.manifest.displayName).toBe('<img src=x onerror=alert(1)>');
  });
});

test.each([
  ['copy', true, 'copy'], ['copy', false, null], ['paste', false, 'paste'], ['nope', true, null], [null, true, null],
])('door %s with apps %s is %s', (value, hasApps, door) => {
  expect(doorFromQuery(value, hasApps)).toBe(door);
});
