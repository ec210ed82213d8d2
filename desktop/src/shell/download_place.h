// Where a download is saved: the folder, a name that is safe to write, and a
// path nobody holds yet. Free of GTK so it can be tested on its own.
#pragma once

#include <string>

namespace shell {

// The user's Downloads folder when one is configured, else the home folder.
std::string download_folder(const std::string& configured_downloads, const std::string& home);

// The name the page or server suggested, made safe to create in a folder:
// only its last path segment, no control characters, no leading dots (a
// download never becomes a hidden file such as a shell's start-up file), at
// most kMaxNameBytes bytes with the extension kept, "download" when nothing
// is left.
std::string download_file_name(const std::string& suggested);
inline constexpr std::size_t kMaxNameBytes = 200;

// "name.txt", else "name (1).txt", "name (2).txt" ..., created empty and
// exclusively (never over anything, never through a symbolic link), readable
// by the user alone. The path, or an empty path and the error text.
struct ReservedPath {
    std::string path;
    std::string error;
    bool ok() const { return !path.empty(); }
};
ReservedPath reserve_download_path(const std::string& folder, const std::string& name);

}  // namespace shell
