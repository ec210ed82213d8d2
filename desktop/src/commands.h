// The native command surface: the eighteen qv_ commands the web client
// invokes, found by name, their arguments decoded, answered through the
// invoke's resolver with one JSON value or one error text.
#pragma once

#include <optional>
#include <string>

#include "dot_folder.h"
#include "shell/invoke.h"

// The handler the bridge calls for every name not beginning "plugin:".
// Returns false, leaving the resolver untouched, when the name is not one of
// ours; otherwise the command answers through invoke.resolver, at once or,
// for qv_oauth_await, later from another thread.
bool command_dispatcher(shell::Invoke& invoke);

// The scripts qv_agent_enable installs into ~/.quorvane; the program hands
// over the ones it embeds before its event loop runs.
void provide_agent_scripts(AgentScripts scripts);

// The six file command bodies, for callers that already hold decoded
// arguments. Replies with file contents come as JSON text (Outcome::json_text).
shell::Outcome qv_fs_read(const std::string& base, const std::string& path);
shell::Outcome qv_fs_read_bytes(const std::string& base, const std::string& path);
shell::Outcome qv_fs_write(const std::string& base, const std::string& path, const std::string& content);
shell::Outcome qv_fs_write_bytes(const std::string& base, const std::string& path, std::string content_b64);
shell::Outcome qv_fs_delete(const std::string& base, const std::string& path);
shell::Outcome qv_fs_list(const std::string& base);
