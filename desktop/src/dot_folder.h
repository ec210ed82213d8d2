// The program's folder for agent files in the user's home, ~/.quorvane: the
// local bridge's credentials and the two agent scripts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Outcome of a path lookup: the path, or an error text.
struct DotPath {
    std::filesystem::path path;
    std::string error;
    bool ok() const { return error.empty(); }
};

// The home directory from HOME, else from the password database.
DotPath home_dir_path();
// ~/.quorvane, or "no home dir: <error>".
DotPath dot_folder_path();
// ~/.quorvane/agent.prod.json, or the error of dot_folder_path.
DotPath agent_credentials_path();

// The texts of the embedded scripts, given by the program (tests pass their own).
struct AgentScripts {
    std::string_view qv_mjs;
    std::string_view qv_mcp_mjs;
};

// Writes qv.mjs and qv-mcp.mjs into the dot folder with mode 0755, each
// through a temporary file so no one runs a half-written script. Never fails
// visibly: a script that cannot be written is left as it was.
void install_agent_scripts(const AgentScripts& scripts);

// Creates the folder and any missing ancestors, mode 0777 before the umask.
// Returns 0 or the errno of the failing mkdir (EEXIST when a file is in the way).
int create_dir_all(const std::filesystem::path& folder);

// Writes `content` to `target` through a new temporary file in the same
// folder, created with `mode` from its first byte and renamed over the
// target. Returns 0 or the errno of the failing step.
int replace_file_atomically(const std::filesystem::path& target, std::string_view content, mode_t mode);
