// File access that must stay inside one folder: canonical paths, containment
// by path component, reads that cannot hang on special files, and deletion
// that never follows a symbolic link.
#pragma once

#include <optional>
#include <string>

// The absolute path with every symbolic link, "." and ".." resolved, or
// nothing when the path cannot be resolved (for example it does not exist).
std::optional<std::string> canonical_path(const std::string& path);

// True when `child` names something below `folder` (never the folder itself),
// comparing whole path components. Both must be canonical.
bool lies_strictly_inside(const std::string& child, const std::string& folder);

struct FileRead {
    bool ok = false;
    int error = 0;          // errno when not ok
    std::string bytes;      // the whole file when ok
    std::string real_path;  // where the opened file actually is, links followed
};

// Reads a whole regular file, following links. Directories, pipes, devices
// and sockets are refused without blocking.
FileRead read_regular_file(const std::string& path);

// Deletes `path` and everything below it. A symbolic link met on the way is
// removed itself, never what it points to; `path` itself must not be a link.
// Returns 0 or the errno of the first failure.
int remove_tree_nofollow(const std::string& path);
