// The MCP server `qv-mcp`. This build installs an entry point that only says
// the server is not part of it yet, so an agent gets a clear answer.
process.stderr.write('qv: the MCP server is not available in this build\n');
process.exit(1);
