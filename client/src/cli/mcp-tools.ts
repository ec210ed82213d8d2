// The MCP server's tools: each is one operation of the agent tools.

export interface ToolDescriptor {
  name: string;
  description: string;
  inputSchema: { type: 'object'; properties: Record<string, object>; required?: string[] };
}

const WORKSPACE = {
  type: 'string',
  description: 'Target workspace id or name (from qv_workspaces). Loopback mode only; a seat is bound to one workspace.',
};
const text = (description?: string) => (description ? { type: 'string', description } : { type: 'string' });

function tool(name: string, description: string, properties: Record<string, object> = {}, required: string[] = []): ToolDescriptor {
  return { name, description, inputSchema: { type: 'object', properties, ...(required.length ? { required } : {}) } };
}

export const TOOLS: ToolDescriptor[] = [
  tool('qv_workspaces', 'List the workspaces this agent can see, and which one is attached.'),
  tool('qv_status', 'The target workspace: id, name, file count (and the seat identity in seat mode).', { workspace: WORKSPACE }),
  tool('qv_list', 'List every file path in the workspace.', { workspace: WORKSPACE }),
  tool('qv_read', 'Read a text file (app code, READMEs and data files included).', { workspace: WORKSPACE, path: text() }, ['path']),
  tool(
    'qv_write',
    'Create or overwrite a text file. Not for app code or install records. Use qv_app_draft_push for an app.',
    { workspace: WORKSPACE, path: text(), content: text() },
    ['path', 'content'],
  ),
  tool('qv_rm', 'Delete a file.', { workspace: WORKSPACE, path: text() }, ['path']),
  tool('qv_mv', 'Rename or move a file.', { workspace: WORKSPACE, from: text(), to: text() }, ['from', 'to']),
  tool(
    'qv_app_ls',
    'Every app in this workspace: its install-folder name, what version it opens, whether a draft is already going, and the gallery listing it publishes to. Read this before pushing, so a rebuild lands on the app that already holds the data rather than beside it.',
  ),
  tool(
    'qv_app_create',
    'Create an app with no versions and an empty draft. It appears in the workspace immediately; write its first version with qv_app_draft_push. Returns the URL to open it.',
    { name: text('Install-folder name, e.g. "reading-log".'), displayName: text('Title shown to people.') },
    ['name'],
  ),
  tool(
    'qv_app_fork',
    'Fork an app into this workspace. Give `from` as @handle/slug to take one from the public gallery at the version you take: the bytes are copied in and it runs from here afterwards, whatever happens upstream. Give `from` as the name of an app already here, with `as`, to copy it under a new name; its DATA does not come with it, because a copy is a new app.',
    {
      from: text('@handle/slug, or an app in this workspace.'),
      as: text('Install-folder name for the copy.'),
      version: text('Gallery version to take (default: current).'),
    },
    ['from'],
  ),
  tool(
    'qv_app_draft',
    "Open an app's working version. If the last draft was saved, this starts a new one from the newest saved version so you continue from what is live. The app's data is copied into a scratch folder the draft writes instead of the real files; pass noData to skip that copy.",
    { name: text(), noData: { type: 'boolean', description: 'Run the draft against the real data instead of a copy.' } },
    ['name'],
  ),
  tool(
    'qv_app_draft_push',
    "Write a local folder into the app's draft (qv.json + index.html, or a single index.html with an inline application/qv+json manifest). WHOLE-BUNDLE: what you push IS the draft, so a file you leave out is deleted from it. No version number is needed, because the number is chosen when the draft is saved.",
    { name: text(), dir: text('Absolute path to the app folder.') },
    ['name', 'dir'],
  ),
  tool(
    'qv_app_draft_ls',
    "The draft's files, the hosts it declares, and what differs from the version it would land on top of (added, changed, removed, and any newly requested network host).",
    { name: text() },
    ['name'],
  ),
  tool('qv_app_draft_discard', "Throw the app's draft and its scratch data away. Saved versions are untouched.", { name: text() }, ['name']),
  tool(
    'qv_app_save',
    'Freeze the draft as a numbered version. It becomes the newest, and the newest is what the app opens, so there is nothing to activate. The draft is spent and its copy of the data is discarded. Defaults to a patch bump. This does NOT publish.',
    { name: text(), version: text('Semver, e.g. 0.2.0. Default: a patch bump.') },
    ['name'],
  ),
  tool(
    'qv_app_versions',
    'Every version of an app, newest first, with its size, the hosts it declares, whether it is in the gallery, and which one a fork gets. Includes the draft if one is open.',
    { name: text() },
    ['name'],
  ),
  tool(
    'qv_app_url',
    "The link that opens the app in a browser. Pass version 'draft' for the working version. This is how you show someone what you built.",
    { name: text(), version: text() },
    ['name'],
  ),
];

export const TOOL_OPS: Record<string, string> = {
  qv_workspaces: 'workspaces',
  qv_status: 'status',
  qv_list: 'list',
  qv_read: 'read',
  qv_write: 'write',
  qv_rm: 'rm',
  qv_mv: 'mv',
  qv_app_ls: 'app-ls',
  qv_app_create: 'app-create',
  qv_app_fork: 'app-fork',
  qv_app_draft: 'app-draft-open',
  qv_app_draft_push: 'app-draft-push',
  qv_app_draft_ls: 'app-draft-ls',
  qv_app_draft_discard: 'app-draft-discard',
  qv_app_save: 'app-save',
  qv_app_versions: 'app-versions',
  qv_app_url: 'app-url',
};
