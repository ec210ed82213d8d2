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
// The returned path is not itself canonical: an operation on it that does not
// follow a final link (removal) acts on the link, which lies inside.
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

// The path with every symbolic link followed, a final one included; a missing
// tail is kept as given. Fails with the system text for a link loop.
PathResult follow_links(const std::string& absolute);

// File operations with the system's error text on failure.
std::optional<std::string> read_whole_file(const std::string& path, std::string& out);
// Creates the folder and every missing parent, mode 0777 before the umask.
std::optional<std::string> create_folders(const std::string& path);
// Writes to a fresh temporary file beside the target (mode 0666 before the
// umask, or the permission bits of the file it replaces) and renames it over
// the target, so readers never see half a file. A symbolic link at the target
// is written through, not replaced.
std::optional<std::string> write_file_replacing(const std::string& path, std::string_view bytes);
