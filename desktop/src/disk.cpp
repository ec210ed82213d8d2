/*
 * Turns a base folder and a relative path into file operations confined to that folder.
 * workspace_path first settles the path by name and opens the canonical root; the read, write and
 * delete calls then hand that descriptor and the cleaned names to the *_beneath functions, which
 * deal with links at the moment of use. Errors travel as text, and an empty error or nullopt means
 * success. Listing and folder creation work on plain path strings instead and recurse.
 */
#include "disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "confined_files.h"
#include "shell/sys_error.h"
#include "shell/utf8.h"

void to_json(nlohmann::ordered_json& out, const ListedFile& file) {
    out = nlohmann::ordered_json::object();
    out["path"] = file.path;
    out["size"] = file.size;
}

namespace {

constexpr const char* kInvalidPath = "invalid path";
constexpr const char* kEscapes = "path escapes workspace";
constexpr const char* kNotRegular = "not a regular file";

PathResult failure(std::string text) { return {{}, std::move(text)}; }
PathResult success(std::string path) { return {std::move(path), {}}; }

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Both paths absolute and normalised (no trailing '/', no "." or ".."), so a
// prefix ending at a separator is a component-wise comparison.
bool lies_within(const std::string& path, const std::string& root) {
    // "/" already ends in the separator, so the test below would look one character too far: for
    // "/a" it would find 'a' where it wants '/'.
    if (root == "/") return true;
    if (path.compare(0, root.size(), root) != 0) return false;
    // With root "/w/a", the path "/w/ab" shares the prefix but has 'b' at index 4, so it is
    // outside, while "/w/a/b" has '/' there and is inside.
    return path.size() == root.size() || path[root.size()] == '/';
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The two confinement codes are negative and no errno values, so they must be sorted out before
// the system is asked for a text.
std::string error_text(int error) {
    if (error == kLeadsOutside) return kEscapes;
    if (error == kNotRegularFile) return kNotRegular;
    return shell::os_error_text(error);
}

// A path inside the workspace, by name: the canonical folder, open, and the
// names below it with "." and ".." taken away.
struct WorkspacePath {
    std::string root;
    UniqueFd root_fd;
    std::string relative;  // '/'-separated, empty for the folder itself
    std::string error;
};

// Callers must test `error` first; on failure root_fd is not open. NUL bytes are refused before
// anything else because the C calls further on would silently cut the path there.
WorkspacePath workspace_path(std::string_view base, std::string_view relative) {
    WorkspacePath out;
    if (has_nul(base) || has_nul(relative)) {
        out.error = kInvalidPath;
        return out;
    }
    PathResult root = canonical_workspace_root(base);
    if (!root.ok()) {
        out.error = std::move(root.error);
        return out;
    }
    if (!relative.empty() && relative[0] == '/') {
        out.error = kInvalidPath;
        return out;
    }
    // ".." is cancelled against the name before it without looking at the disk: "a/../b" becomes
    // "b", and "a/../../b" finds no name left at the second ".." and is refused. A link followed
    // by ".." therefore cancels out and is not visited.
    std::vector<std::string> names;
    for (auto& part : path_names(relative)) {
        if (part == ".") continue;
        if (part == "..") {
            if (names.empty()) {
                if (root.path == "/") continue;  // the parent of "/" is "/"
                out.error = kEscapes;
                return out;
            }
            names.pop_back();
            continue;
        }
        names.push_back(std::move(part));
    }
    for (const auto& name : names) {
        if (!out.relative.empty()) out.relative += '/';
        out.relative += name;
    }
    // From here on the folder is held by descriptor, so renaming or replacing it by name does not
    // redirect the operation that follows.
    OpenedFolder opened = open_folder(root.path);
    if (opened.error != 0) {
        out.error = "bad workspace root: " + shell::os_error_text(opened.error);
        return out;
    }
    out.root = std::move(root.path);
    out.root_fd = std::move(opened.fd);
    return out;
}

std::optional<std::string> create_workspace_root(std::string_view base) {
    if (auto error = create_folders(std::string(base))) return "create workspace root: " + *error;
    return std::nullopt;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

PathResult canonical_workspace_root(std::string_view base) {
    if (has_nul(base)) return failure(kInvalidPath);
    // realpath allocates the result with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(std::string(base).c_str(), nullptr), &std::free);
    if (!real) return failure("bad workspace root: " + shell::os_error_text(errno));
    return success(real.get());
}

PathResult resolve_in_workspace(std::string_view base, std::string_view relative) {
    WorkspacePath target = workspace_path(base, relative);
    if (!target.error.empty()) return failure(std::move(target.error));
    // A symbolic link inside the folder may point anywhere; what the path
    // reaches once links are followed must stay inside too. A missing entry
    // on the way is no error here: the operation meets it.
    const Located reached =
        locate_beneath(target.root_fd.get(), target.relative, LastLink::follow, MissingFolders::fail);
    // ELOOP is refused along with an escape because a chain of links that does not end gives no
    // place to check. Other errors fall through to success.
    if (reached.error == kLeadsOutside || reached.error == ELOOP) return failure(error_text(reached.error));
    if (target.relative.empty()) return success(std::move(target.root));
    // A root of "/" is dropped before joining, giving "/a" and not "//a".
    return success((target.root == "/" ? "" : target.root) + "/" + target.relative);
}

PathResult ensure_workspace_root(std::string_view base, std::string_view relative) {
    // Checked before the folder is made, since mkdir would otherwise create the folder named by
    // the part before the NUL.
    if (has_nul(base) || has_nul(relative)) return failure(kInvalidPath);
    if (auto error = create_workspace_root(base)) return failure(*error);
    return resolve_in_workspace(base, relative);
}

std::optional<std::string> read_workspace_file(std::string_view base, std::string_view relative, std::string& out) {
    // Cleared first, so a failed read leaves the caller with an empty string and not its earlier
    // contents.
    out.clear();
    WorkspacePath target = workspace_path(base, relative);
    if (!target.error.empty()) return target.error;
    FileRead read = read_regular_beneath(target.root_fd.get(), target.relative);
    if (!read.ok) return error_text(read.error);
    out = std::move(read.bytes);
    return std::nullopt;
}

std::optional<std::string> read_workspace_file(std::string_view base, std::string_view relative, const ChunkSink& sink) {
    WorkspacePath target = workspace_path(base, relative);
    if (!target.error.empty()) return target.error;
    if (const int error = read_regular_beneath(target.root_fd.get(), target.relative, sink); error != 0)
        return error_text(error);
    return std::nullopt;
}

std::optional<std::string> write_workspace_file(std::string_view base, std::string_view relative,
                                                std::string_view bytes) {
    if (has_nul(base) || has_nul(relative)) return kInvalidPath;
    // The base folder is made before `relative` is examined, so a path such as "../x" is refused
    // but the new base folder stays.
    if (auto error = create_workspace_root(base)) return error;
    WorkspacePath target = workspace_path(base, relative);
    if (!target.error.empty()) return target.error;
    if (const int error = write_regular_beneath(target.root_fd.get(), target.relative, bytes); error != 0)
        return error_text(error);
    return std::nullopt;
}

std::optional<std::string> delete_workspace_file(std::string_view base, std::string_view relative) {
    WorkspacePath target = workspace_path(base, relative);
    if (!target.error.empty()) return target.error;
    if (const int error = remove_beneath(target.root_fd.get(), target.relative); error != 0) return error_text(error);
    return std::nullopt;
}

// Each level keeps its directory open while it descends, so the descriptors in use grow with the
// depth of the tree.
std::optional<std::string> list_workspace_files(const std::string& root, const std::string& folder,
                                                std::vector<ListedFile>& out) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return shell::os_error_text(errno);

    std::string prefix;  // folder relative to root, with a trailing '/'
    // For root "/w" and folder "/w/a/b" the text from index 3 is taken, giving "a/b/". When the
    // two are equal the prefix stays empty, and a folder outside the root keeps its full path.
    if (folder.size() > root.size() && lies_within(folder, root)) {
        prefix = folder.substr(root == "/" ? 1 : root.size() + 1) + "/";
    } else if (!lies_within(folder, root)) {
        prefix = folder + "/";
    }

    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) return shell::os_error_text(errno);
            break;
        }
        const std::string name = entry->d_name;
        // This also drops "." and "..", without which the recursion would never end.
        if (name.empty() || name[0] == '.') continue;

        unsigned char type = entry->d_type;
        struct stat st {};
        bool have_status = false;
        // Some file systems do not report the type, so it is looked up without following links.
        // Here a failed lookup ends the listing.
        if (type == DT_UNKNOWN) {
            if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return shell::os_error_text(errno);
            have_status = true;
            // DT_LNK stands for everything that is neither file nor folder, as both branches below
            // skip it.
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }

        if (type == DT_REG) {
            // The type is already known, so a failure here, for example a file deleted meanwhile,
            // only leaves the size at 0.
            if (!have_status)
                have_status = ::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            // The repaired text goes into the record only; the recursion below uses the raw name,
            // so folders with invalid UTF-8 or backslashes in their names still open.
            std::string path = shell::utf8::lossy(prefix + name);
            for (auto& c : path)
                if (c == '\\') c = '/';
            out.push_back({std::move(path), have_status ? static_cast<std::uint64_t>(st.st_size) : 0});
        } else if (type == DT_DIR) {
            const std::string child = (folder == "/" ? "" : folder) + "/" + name;
            if (auto error = list_workspace_files(root, child, out)) return error;
        }
    }
    return std::nullopt;
}

std::optional<std::string> create_folders(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // Tries the full path first and climbs only on ENOENT. For "/a/b/c" with just "/a" present,
    // the first mkdir fails, the recursive call makes "/a/b", and the second mkdir makes "/a/b/c".
    if (::mkdir(path.c_str(), 0777) == 0) return std::nullopt;
    const int error = errno;
    if (error != ENOENT) {
        // Asking whether the folder exists, whatever the errno, also accepts one that mkdir
        // reports as something other than EEXIST, such as on a read-only file system. A link to a
        // folder counts too.
        if (is_folder(path)) return std::nullopt;
        return shell::os_error_text(error);
    }
    // Without trimming, the parent of "a/b/" would come out as "a/b" instead of "a".
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    // A single name gives an empty parent, meaning the current folder, which the recursive call
    // accepts at once.
    const std::string parent = slash == std::string::npos ? "" : slash == 0 ? "/" : trimmed.substr(0, slash);
    // Only "/" is its own parent; stopping here keeps the recursion finite.
    if (parent == trimmed) return shell::os_error_text(error);
    if (auto parent_error = create_folders(parent)) return parent_error;
    if (::mkdir(path.c_str(), 0777) == 0) return std::nullopt;
    const int again = errno;
    // Another thread or process may have made the folder between the two attempts, which counts as
    // success.
    if (is_folder(path)) return std::nullopt;
    return shell::os_error_text(again);
}
