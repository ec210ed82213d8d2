// The command-line client `qv`. This build installs an entry point that only
// says the client is not part of it yet, so an agent gets a clear answer.
process.stderr.write('qv: the command-line client is not available in this build\n');
process.exit(1);
