// The help text of `qv`: command, then its description, wrapped at about 80
// columns under a common indent.

const INDENT = 27;
const WIDTH = 25;

function block(rows: [string, string[]][]): string[] {
  const lines: string[] = [];
  for (const [command, description] of rows) {
    if (command.length > WIDTH - 1) {
      lines.push(`  ${command}`);
      for (const part of description) lines.push(`${' '.repeat(INDENT)}${part}`);
    } else {
      lines.push(`  ${command.padEnd(WIDTH)}${description[0]}`);
      for (const part of description.slice(1)) lines.push(`${' '.repeat(INDENT)}${part}`);
    }
  }
  return lines;
}

export const HELP = [
  'qv · Quorvane agent CLI',
  '',
  ...block([
    ['qv workspaces', ['list your workspaces (and which is attached)']],
    ['qv status', ['target workspace, file count, and (seat mode) who you are']],
    ['qv ls', ['list file paths']],
    ['qv cat <path>', ['print a text file (app code and READMEs included)']],
    ['qv write <path> [txt]', ['write a text file (reads stdin if no text given)']],
    ['qv rm <path>', ['delete a file']],
    ['qv mv <from> <to>', ['rename/move a file']],
  ]),
  '',
  'An app is a stack of versions and the draft is the working one, so you write the',
  'draft, look at it, and save it when it is right:',
  '',
  ...block([
    ['qv app ls', ['every app here: what it opens, whether a draft is going,', 'and the gallery listing it publishes to']],
    ['qv app create <name>', ['an app with no versions, and an empty draft']],
    ['qv app fork @handle/slug [--version <v>] [--as <name>]', ['fork a gallery app into this workspace, at the version you', 'take. It runs from here afterwards, whatever happens upstream']],
    ['qv app fork <app> --as <name>', ['copy an app already here, under a new name. Its data does not', 'come with it: a copy is a new app and starts empty']],
    ['qv app draft <app> [--no-data]', ["open the app's draft, with a copy of its data to play with"]],
    ['qv app draft push <app> <dir>', ['write <dir> into the draft (qv.json + index.html, or a single', 'index.html with an inline manifest). Whole-bundle: a file the', 'push leaves out is a file the draft no longer has']],
    ['qv app draft ls <app>', ["the draft's files, hosts, and what differs from the newest"]],
    ['qv app draft discard <app>', ['throw the draft and its scratch data away']],
    ['qv app save <app> [semver]', ['freeze the draft as that version (default: a patch bump). It', 'becomes the newest, and the newest is what the app opens']],
    ['qv app versions <app>', ['every version, newest first, with size and gallery state']],
    ['qv app url <app> [--version <v>]', ['the link to open it in a browser (--version draft for the draft)']],
  ]),
  '',
  ...block([
    ['qv seat add <credential> [--name <name>]', ['save an agent seat credential (from People → Agent seats)']],
    ['qv seat ls', ['list saved seats']],
    ['qv seat rm <name>', ['forget a saved seat']],
  ]),
  '',
  'Seat mode is picked when QV_SEAT is set (a credential or a saved name), --seat <name> is',
  'given, or exactly one seat is saved. Otherwise qv talks to the running desktop app.',
  'Loopback mode targets a workspace with -w <id-or-name>; a seat is bound to one workspace.',
  '',
].join('\n');
