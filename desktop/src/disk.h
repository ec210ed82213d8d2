// Workspace folder access: every file command touches the disk through these.
// They know nothing of workspaces, only of a base folder and paths relative
// to it, and they keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "confined_files.h"

// One regular file below a workspace folder.
struct ListedFile {
    std::string path;        // relative to the root, '/'-separated, valid UTF-8
    std::uint64_t size = 0;  // bytes
};

// Declared record: fields in declaration order.
void to_json(nlohmann::ordered_json& out, const ListedFile& file);

// A resolved absolute path, or the error text that refused it.
struct PathResult {
    std::string path;
    std::string error;
    bool ok() const { return error.empty(); }
};

// The absolute path `relative` names inside `base`. Refuses a NUL byte in
// either ("invalid path"), an absolute relative path ("invalid path"), and any
// path that lands outside the canonical base folder, whether by ".." or by
// following symbolic links ("path escapes workspace"). The base folder must
// exist ("bad workspace root: <system text>").
//
// The returned path is not itself canonical, and it is only an answer for
// now: the operations below resolve the path again at the moment they use it.
PathResult resolve_in_workspace(std::string_view base, std::string_view relative);

// Creates the base folder and its missing parents first (mode 0777 before the
// umask; "create workspace root: <system text>" on failure), then resolves.
PathResult ensure_workspace_root(std::string_view base, std::string_view relative);

// Appends every regular file below `folder` (at or below `root`), depth first
// in directory order, skipping names that begin with '.' and everything that
// is neither a regular file nor a folder (symbolic links included). Returns
// the system error text when a folder or an entry cannot be read; the records
// appended by then are meant to be discarded.
std::optional<std::string> list_workspace_files(const std::string& root, const std::string& folder,
                                                std::vector<ListedFile>& out);

// Canonical form of an existing folder: "bad workspace root: <system text>"
// when it cannot be had, "invalid path" for a NUL byte.
PathResult canonical_workspace_root(std::string_view base);

// Creates the folder and every missing parent, mode 0777 before the umask.
std::optional<std::string> create_folders(const std::string& path);

// The file operations of the workspace. Each refuses what resolve_in_workspace
// refuses, then opens the path relative to the open workspace folder, so a
// link that leads outside at the moment of use gives "path escapes
// workspace" however the folder changes meanwhile. They never block on a
// pipe or device: anything that is not a regular file (nor a folder, which
// gives the system text for EISDIR) gives "not a regular file". Other
// failures give the system's error text.

// The whole file; the workspace folder must exist.
std::optional<std::string> read_workspace_file(std::string_view base, std::string_view relative, std::string& out);

// The same, a chunk at a time (see ChunkSink).
std::optional<std::string> read_workspace_file(std::string_view base, std::string_view relative, const ChunkSink& sink);

// Creates the workspace folder as ensure_workspace_root does, the missing
// folders on the way, then writes the whole file (mode 0666 before the umask
// when new). A final link is written through. A file the user may not write
// is refused; its permission bits, owner and other hard links are kept; and
// where a temporary file can be made beside it, readers never see half of it.
std::optional<std::string> write_workspace_file(std::string_view base, std::string_view relative,
                                                std::string_view bytes);

// Removes the entry (a final link itself, not its target; a folder fails).
// An entry that cannot be looked at through its links (missing, dangling)
// counts as already gone.
std::optional<std::string> delete_workspace_file(std::string_view base, std::string_view relative);
