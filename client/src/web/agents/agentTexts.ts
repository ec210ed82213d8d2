// The texts the Storage tab hands to the user and to an agent.

export const AGENT_TERMINAL_SNIPPET = [
  '# make a short "qv" for this terminal (add to ~/.zshrc to keep it)',
  "alias qv='node ~/.quorvane/qv.mjs'",
  '',
  'qv workspaces',
  'qv -w "My Workspace" list',
  'qv -w "My Workspace" cat notes/todo.md',
  `printf '%s' "# Hello" | qv -w "My Workspace" write hello.md`,
].join('\n');

export const AGENT_INIT_PROMPT = [
  'You have access to my Quorvane workspaces through a CLI the app installed at ~/.quorvane/qv.mjs. Run it with Node from your shell. No other setup.',
  '',
  'First, verify the connection and show me my options:',
  '1. Run: node ~/.quorvane/qv.mjs workspaces',
  '2. If it errors, tell me exactly what it printed and stop, since I may need to open the app or re-enable access.',
  '3. If it works, list the workspaces you found and ask me which one to work in. Wait for my answer before changing anything.',
  '',
  'Once I pick a workspace, pass -w "<that workspace>" on every command (it stays attached while you work, even if I switch away in the app):',
  '  node ~/.quorvane/qv.mjs -w "<workspace>" list',
  '  node ~/.quorvane/qv.mjs -w "<workspace>" cat <path>',
  `  printf '%s' "..." | node ~/.quorvane/qv.mjs -w "<workspace>" write <path>`,
  '  node ~/.quorvane/qv.mjs -w "<workspace>" rm <path>',
  '  node ~/.quorvane/qv.mjs -w "<workspace>" mv <from> <to>',
  '',
  "Your edits sync to all my devices instantly, so treat them as real. Before editing an app's data (files under _qvApps/<app>/data/), read that app's README first to learn its format.",
].join('\n');

export const MCP_ADD_COMMAND = 'claude mcp add quorvane -- node ~/.quorvane/qv-mcp.mjs';
