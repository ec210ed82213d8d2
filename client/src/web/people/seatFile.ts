// The seat file handed to an agent: its name, its setup lines and its text,
// and the relative time a seat row shows. No React here.

/** Lower case, every run of other characters one "-", none at either end; "agent" when nothing is left. */
export function slugOf(name: string): string {
  const slug = name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
  return slug === '' ? 'agent' : slug;
}

export function seatFileName(workspaceName: string, seatName: string): string {
  return `quorvane-seat-${slugOf(workspaceName)}-${slugOf(seatName)}.md`;
}

const SAVED_SEAT_NAME_MAX = 64;

/**
 * The name the terminal line saves the seat under. The workspace comes first,
 * so two seats of one name in two workspaces never replace each other's saved
 * credential. A saved seat name must start with a letter or digit and may not
 * end up longer than 64 characters.
 */
export function savedSeatName(workspaceName: string, seatName: string): string {
  return `${slugOf(workspaceName)}-${slugOf(seatName)}`.slice(0, SAVED_SEAT_NAME_MAX).replace(/-+$/, '');
}

export function serviceBase(api: string): string {
  return api.endsWith('/') ? api.slice(0, -1) : api;
}

export const HAND_OFF =
  'Set yourself up with the Quorvane seat in this file, then list the workspace and tell me what is in it.';

export function terminalSetupLine(api: string, credential: string, savedName: string): string {
  const base = serviceBase(api);
  return `curl -fsSLo ~/.quorvane/qv.mjs --create-dirs ${base}/qv.mjs && node ~/.quorvane/qv.mjs seat add '${credential}' --name ${savedName}`;
}

export function mcpSetupLine(api: string, credential: string): string {
  const base = serviceBase(api);
  return `curl -fsSLo ~/.quorvane/qv-mcp.mjs --create-dirs ${base}/qv-mcp.mjs && claude mcp add quorvane -e QV_SEAT=${credential} -- node ~/.quorvane/qv-mcp.mjs`;
}

export interface SeatFileInput {
  workspace: { id: string; name: string };
  seatName: string;
  api: string;
  credential: string;
  issuedAt: Date;
}

export function seatFileText({ workspace, seatName, api, credential, issuedAt }: SeatFileInput): string {
  const base = serviceBase(api);
  const fence = '```';
  return [
    `# Quorvane agent seat: ${seatName}`,
    '',
    `- Workspace: ${workspace.name} (\`${workspace.id}\`)`,
    `- Seat: ${seatName}`,
    `- Server: ${base}`,
    `- Issued: ${issuedAt.toISOString()}`,
    '',
    'This file is a key to that one workspace. Anyone holding it can read and write the',
    "workspace's files until the seat is revoked, so treat it like a password: give it to your",
    'agent, then delete the file. It is shown once and we keep no copy of it.',
    '',
    "The seat reaches this workspace's files and nothing else: not your other workspaces, not",
    'the people in them, not billing. You can revoke it any time from People, under Agent',
    'seats, and it stops working immediately.',
    '',
    '## The credential',
    '',
    fence,
    credential,
    fence,
    '',
    '## Setting it up',
    '',
    'Either of these is enough. Pick whichever the agent uses.',
    '',
    '### A terminal agent, through the qv CLI',
    '',
    `${fence}sh`,
    terminalSetupLine(base, credential, savedSeatName(workspace.name, seatName)),
    fence,
    '',
    'Then `qv ls`, `qv read notes/todo.md`, `qv write notes/todo.md`,',
    '`qv app ls`, `qv app draft push <app> ./my-app`. Run `qv` with no arguments for',
    'everything it can do.',
    '',
    '### Claude Code, through MCP',
    '',
    `${fence}sh`,
    mcpSetupLine(base, credential),
    fence,
    '',
    'Claude Code then has Quorvane tools in that project, with no other setup.',
    '',
    '## What to tell your agent',
    '',
    'Hand over this file and say something like:',
    '',
    `> ${HAND_OFF} From here on, keep your notes and any data you produce in that`,
    '> workspace instead of in local files.',
    '',
    'Everything the seat writes is encrypted on its side, signed as this seat, and appears on',
    'your devices and for everyone in the workspace within seconds. The files stay plain text,',
    'so what it writes is readable with or without the agent.',
    '',
  ].join('\n');
}

/** "just now", "<n> min ago", "<h> h ago" or "<d> d ago". */
export function relativeTime(then: string | number | Date, now: number = Date.now()): string {
  const minutes = Math.round((now - new Date(then).getTime()) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 48) return `${hours} h ago`;
  return `${Math.round(hours / 24)} d ago`;
}
