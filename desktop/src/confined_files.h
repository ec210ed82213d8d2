// File access that must stay inside one folder. Paths below the folder are
// opened relative to an open descriptor of it, one component at a time as
// far as links are concerned, so no link swapped in between a check and the
// use can lead elsewhere. Reads and writes refuse pipes, sockets and devices
// without blocking on them. Nothing here keeps state; every function may run
// on any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An owned file descriptor, closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();

private:
    int fd_ = -1;
};

// The names of a '/'-separated path, empty ones (from repeated, leading or
// trailing separators) left out; "." and ".." are kept.
std::vector<std::string> path_names(std::string_view path);

// Failures that are no errno value; every other error is the errno.
inline constexpr int kLeadsOutside = -1;    // a link or ".." leads out of the folder
inline constexpr int kNotRegularFile = -2;  // a pipe, socket or device where a file should be

// A folder opened for use as the root of the functions below, links in
// `path` followed. The descriptor can only name, not read; a path that is no
// folder opens, and fails with ENOTDIR at its first use as a root.
struct OpenedFolder {
    UniqueFd fd;
    int error = 0;
};
OpenedFolder open_folder(const std::string& path);

// Where a path below a root folder leads: the folder that holds its last
// entry, open, and the entry's name there ("." for the folder itself). The
// entry may be missing; with LastLink::follow it was no link when looked at.
struct Located {
    UniqueFd folder;
    std::string name;
    int error = 0;
    bool ok() const { return error == 0; }
};

enum class LastLink { follow, keep };
enum class MissingFolders { fail, create };

// Resolves `relative` ('/'-separated) below the folder open as `root`. Links
// are followed wherever they point, a way out and back in included, but the
// entry reached must lie inside the root (kLeadsOutside otherwise, also when
// a folder on the way cannot be found outside). MissingFolders::create makes
// missing folders on the way, inside the root only, mode 0777 before the
// umask. The kernel does the walk when it can (openat2 with
// RESOLVE_BENEATH); where it refuses, walk_beneath decides.
Located locate_beneath(int root, std::string_view relative, LastLink last, MissingFolders missing);

// The same by a walk of our own: each component opened with O_NOFOLLOW in
// the folder before it, links read and followed by hand, and whether a
// folder lies inside known by its identity, not its name.
Located walk_beneath(int root, std::string_view relative, LastLink last, MissingFolders missing);

// The folder `relative` names below `root`, open like open_folder's.
OpenedFolder open_folder_beneath(int root, std::string_view relative);

struct FileRead {
    bool ok = false;
    int error = 0;      // errno or one of the codes above when not ok
    std::string bytes;  // the whole file when ok
};

// Reads a whole regular file below `root`. A folder fails with EISDIR,
// anything else that is not a regular file with kNotRegularFile.
FileRead read_regular_beneath(int root, std::string_view relative);

// The same, handing the bytes to `sink` a chunk at a time (after `sized`
// hears the file's size as it was when opened), so a caller that transforms
// them never holds the whole file. Returns 0 or the error as above.
struct ChunkSink {
    std::function<void(std::size_t)> sized;
    std::function<void(std::string_view)> chunk;
};
int read_regular_beneath(int root, std::string_view relative, const ChunkSink& sink);

// Reads a whole regular file, following links, wherever it lies.
FileRead read_regular_file(const std::string& path);

// Writes a whole file below `root`, making missing folders on the way. A
// final link is written through. The outcome is the one writing the file in
// place would have had (a file the user may not write is refused, its
// permission bits, owner and other hard links are kept), but where possible
// the bytes go to a temporary file beside it that is renamed over it, so
// readers never see half a file. Returns 0 or the error.
int write_regular_beneath(int root, std::string_view relative, std::string_view bytes);

// Removes the entry `relative` names below `root` (a final link itself, not
// its target; a folder fails with EISDIR). An entry that cannot be looked at
// through its links (missing, dangling) is already gone: 0. Returns 0 or
// the error.
int remove_beneath(int root, std::string_view relative);

// The absolute path with every symbolic link, "." and ".." resolved, or
// nothing when the path cannot be resolved (for example it does not exist).
std::optional<std::string> canonical_path(const std::string& path);

// True when `child` names something below `folder` (never the folder itself),
// comparing whole path components. Both must be canonical.
bool lies_strictly_inside(const std::string& child, const std::string& folder);

// Deletes `path` and everything below it. A symbolic link met on the way is
// removed itself, never what it points to; `path` itself must not be a link.
// Returns 0 or the errno of the first failure.
int remove_tree_nofollow(const std::string& path);
