// The new-app doors, the starter file, and the two prompts handed to agents
// and to any LLM: they tell how apps are built, stored and pushed.
import { isValidAppName } from '../../shared/apps/app-names.ts';
import type { AssetMap } from '../../shared/apps/app-manifest.ts';

export const NEW_APP_DOORS = [
  { id: 'agent', label: 'Ask an agent' },
  { id: 'start', label: 'Start it yourself' },
  { id: 'paste', label: 'Paste a single file' },
  { id: 'url', label: 'Fork from a URL' },
  { id: 'copy', label: 'Copy one of yours' },
] as const;

export type NewAppDoor = (typeof NEW_APP_DOORS)[number]['id'];

/** The door a route asks for, when it is one this workspace offers. */
export function doorFromQuery(value: string | null | undefined, hasApps: boolean): NewAppDoor | null {
  const door = NEW_APP_DOORS.find((d) => d.id === value)?.id ?? null;
  return door === 'copy' && !hasApps ? null : door;
}

const GUIDE = 'the app guide at /llms.txt on the Quorvane website';

export function agentPrompt({ workspaceName, appName }: { workspaceName: string; appName?: string | null }): string {
  const name = appName?.trim() || '<app name>';
  const cli = isValidAppName(name) ? name : '<app-name>';
  return [
    `Build a Quorvane app called "${name}" in the workspace "${workspaceName}".`,
    '',
    'Requirements:',
    `- Read ${GUIDE} first; it is the reference for app authors.`,
    '- Persist data only through the injected window.qv API, after awaiting window.qv.ready. Paths are relative to the app\'s own data folder.',
    '- Store data as JSONL or plain text, never one big JSON blob: sync is character-level and merges best on small, line-oriented files.',
    '- Never use window.confirm, prompt or alert (the runtime makes them throw); build in-app dialogs instead.',
    '- Report views with qv.setLocation(path, {push}) and restore them with qv.onLocation(callback).',
    '- Link out with plain anchors (http, https and mailto only) or qv.openExternal(url).',
    '- Ship unminified output (in Vite: build.minify = false): published bytes are what others fork.',
    '- Include an inline manifest and a Markdown readme.',
    '',
    'Network hosts: list every origin the app talks to in the manifest\'s "hosts". The sandbox admits exactly those, and the list is shown to anyone who forks. No version number is needed anywhere; one is chosen when the app is saved.',
    '',
    'You need an agent seat: the workspace owner creates one under Settings → People → Agent seats. Fetch the command-line tool from the Quorvane website into ~/.quorvane/qv.mjs, alias it as qv, and store the credential with:',
    '  qv seat add <credential>',
    '',
    'With the app built in a local folder (qv.json + index.html, or one index.html with an inline manifest):',
    `  qv app create ${cli}        # skip if it exists`,
    `  qv app draft ${cli}`,
    `  qv app draft push ${cli} <dir>`,
    `  qv app url ${cli} --version draft`,
    'Open the URL and check that the app works. Push as often as you need; a push replaces the whole draft.',
    '',
    `When it is right, qv app save ${cli} freezes the draft as the version that opens. Saving does not publish. qv app versions ${cli} shows the stack.`,
  ].join('\n');
}

export function singleFilePrompt(): string {
  return [
    'Build a Quorvane app as one self-contained index.html: no build step, no frameworks, no external network requests.',
    '',
    `Read ${GUIDE} first.`,
    '',
    'Put the inline manifest in the head, for example:',
    '  <script type="application/qv+json">',
    '  {"name": "reading-list", "version": "1.0.0", "displayName": "Reading list", "icon": {"kind": "lucide", "value": "book-open"}}',
    '  </script>',
    'Choose a line icon by name, or a one-colour custom SVG mark ({"kind": "svg", "value": "<svg …>…</svg>"}).',
    '',
    'Persist with window.qv (readFile, writeFile, watch, listFiles) after awaiting window.qv.ready, using paths relative to the app\'s data folder; never hard-code a _qvApps/…/data/ prefix. Store JSONL or plain text.',
    '',
    'When window.qv.mode is "demo" and listFiles() is empty, seed a few realistic sample records so the gallery\'s live demo is not blank. Never seed in a normal session.',
    '',
    'Include an inline Markdown readme, <script type="text/markdown" id="qv-readme">…</script>, saying what the app does and which files it writes.',
    '',
    'The app I want:',
  ].join('\n');
}

const indent = (text: string, by: string) => text.split('\n').map((line) => by + line).join('\n');

const escapeHtml = (text: string) => text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

export function starterHtml(displayName: string, name: string): string {
  const manifest = indent(JSON.stringify({ name, version: '0.1.0', displayName }, null, 6).replace(/</g, '\\u003c'), '    ');
  const title = escapeHtml(displayName);
  return `<!doctype html>
<html lang="en">
  <head>
    <meta charset="utf-8">
    <title>${title}</title>
    <script type="application/qv+json">
${manifest}
    </script>
    <style>
      body { font: 16px/1.5 system-ui, sans-serif; margin: 0; padding: 2rem; }
    </style>
  </head>
  <body>
    <h1>${title}</h1>
    <p>Edit this file, hand the prompt to an agent, or pull your app from a dev server.</p>
    <script type="module">
      // window.qv is the platform: files, sync and the shell.
      await window.qv.ready;
    </script>
  </body>
</html>
`;
}

export function starterFile(displayName: string, name: string): AssetMap {
  return new Map([['index.html', new TextEncoder().encode(starterHtml(displayName, name))]]);
}
