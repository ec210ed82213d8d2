#include "disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>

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
// The kernel's own limit on links followed while resolving one path.
constexpr int kMaxLinkHops = 40;

PathResult failure(std::string text) { return {{}, std::move(text)}; }
PathResult success(std::string path) { return {std::move(path), {}}; }

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::string join(const std::vector<std::string>& parts) {
    if (parts.empty()) return "/";
    std::string out;
    for (const auto& part : parts) {
        out += '/';
        out += part;
    }
    return out;
}

std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Both paths absolute and normalised (no trailing '/', no "." or ".."), so a
// prefix ending at a separator is a component-wise comparison.
bool lies_within(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    if (path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || path[root.size()] == '/';
}

std::string parent_of(const std::string& absolute) {
    const auto slash = absolute.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return absolute.substr(0, slash);
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> read_link(const std::string& path, std::string& target) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return shell::os_error_text(errno);
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            target = std::move(buffer);
            return std::nullopt;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string temp_name_suffix() {
    static std::atomic<std::uint64_t> counter{0};
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (std::uint64_t(device()) << 32) ^ device();
    }();
    std::uint64_t n = seed ^ (++counter * 0x9E3779B97F4A7C15ull) ^ std::uint64_t(::getpid());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (auto& c : out) {
        c = kHex[n & 15];
        n >>= 4;
    }
    return out;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

PathResult canonical_workspace_root(std::string_view base) {
    if (has_nul(base)) return failure(kInvalidPath);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(std::string(base).c_str(), nullptr), &std::free);
    if (!real) return failure("bad workspace root: " + shell::os_error_text(errno));
    return success(real.get());
}

PathResult follow_links(const std::string& absolute) {
    std::vector<std::string> current;
    std::deque<std::string> pending;
    for (auto& part : split(absolute)) pending.push_back(std::move(part));
    int hops = 0;
    bool missing = false;  // once a component is absent, nothing below it can be a link
    while (!pending.empty()) {
        std::string name = std::move(pending.front());
        pending.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            if (!current.empty()) current.pop_back();
            continue;
        }
        if (missing) {
            current.push_back(std::move(name));
            continue;
        }
        current.push_back(name);
        const std::string candidate = join(current);
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0) {
            // The operation on this path fails on its own; its tail is taken as written.
            missing = true;
            continue;
        }
        if (!S_ISLNK(st.st_mode)) continue;
        if (++hops > kMaxLinkHops) return failure(shell::os_error_text(ELOOP));
        std::string target;
        if (auto error = read_link(candidate, target)) return failure(*error);
        current.pop_back();
        if (!target.empty() && target[0] == '/') current.clear();
        auto parts = split(target);
        pending.insert(pending.begin(), parts.begin(), parts.end());
    }
    return success(join(current));
}

PathResult resolve_in_workspace(std::string_view base, std::string_view relative) {
    if (has_nul(base) || has_nul(relative)) return failure(kInvalidPath);
    PathResult root = canonical_workspace_root(base);
    if (!root.ok()) return root;

    if (!relative.empty() && relative[0] == '/') return failure(kInvalidPath);
    std::vector<std::string> names;
    for (auto& part : split(relative)) {
        if (part == ".") continue;
        if (part == "..") {
            if (names.empty()) {
                if (root.path == "/") continue;  // the parent of "/" is "/"
                return failure(kEscapes);
            }
            names.pop_back();
            continue;
        }
        names.push_back(std::move(part));
    }

    std::string result = root.path;
    for (const auto& name : names) {
        if (result.back() != '/') result += '/';
        result += name;
    }

    // A symbolic link inside the folder may point anywhere; what the path
    // reaches once links are followed must stay inside too.
    PathResult real = follow_links(result);
    if (!real.ok()) return real;
    if (!lies_within(real.path, root.path)) return failure(kEscapes);
    return success(std::move(result));
}

PathResult ensure_workspace_root(std::string_view base, std::string_view relative) {
    if (has_nul(base) || has_nul(relative)) return failure(kInvalidPath);
    if (auto error = create_folders(std::string(base))) return failure("create workspace root: " + *error);
    return resolve_in_workspace(base, relative);
}

std::optional<std::string> list_workspace_files(const std::string& root, const std::string& folder,
                                                std::vector<ListedFile>& out) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return shell::os_error_text(errno);

    std::string prefix;  // folder relative to root, with a trailing '/'
    if (folder.size() > root.size() && lies_within(folder, root)) {
        prefix = folder.substr(root == "/" ? 1 : root.size() + 1) + "/";
    } else if (!lies_within(folder, root)) {
        prefix = folder + "/";
    }

    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) return shell::os_error_text(errno);
            break;
        }
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;

        unsigned char type = entry->d_type;
        struct stat st {};
        bool have_status = false;
        if (type == DT_UNKNOWN) {
            if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return shell::os_error_text(errno);
            have_status = true;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }

        if (type == DT_REG) {
            if (!have_status)
                have_status = ::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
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

std::optional<std::string> read_whole_file(const std::string& path, std::string& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return shell::os_error_text(errno);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            out.clear();
            return shell::os_error_text(error);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::nullopt;
}

std::optional<std::string> create_folders(const std::string& path) {
    if (path.empty()) return std::nullopt;
    if (::mkdir(path.c_str(), 0777) == 0) return std::nullopt;
    const int error = errno;
    if (error != ENOENT) {
        if (is_folder(path)) return std::nullopt;
        return shell::os_error_text(error);
    }
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : slash == 0 ? "/" : trimmed.substr(0, slash);
    if (parent == trimmed) return shell::os_error_text(error);
    if (auto parent_error = create_folders(parent)) return parent_error;
    if (::mkdir(path.c_str(), 0777) == 0) return std::nullopt;
    const int again = errno;
    if (is_folder(path)) return std::nullopt;
    return shell::os_error_text(again);
}

std::optional<std::string> write_file_replacing(const std::string& path, std::string_view bytes) {
    // Write where a link at the target points, so the link itself survives.
    PathResult target = follow_links(path);
    if (!target.ok()) return target.error;
    const std::string& real = target.path;

    const std::string folder = parent_of(real);
    if (real != "/") {
        if (auto error = create_folders(folder)) return error;
    }
    if (is_folder(real)) return shell::os_error_text(EISDIR);
    // Overwriting in place never changed a file's permissions; the rename must
    // not either (a file the user made private stays private).
    struct stat existing {};
    const bool replaces_file = ::stat(real.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

    // A hidden name, so a listing taken meanwhile does not show it.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = (folder == "/" ? "" : folder) + "/.qv-write-" + temp_name_suffix();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) return shell::os_error_text(errno);
    }
    if (fd < 0) return shell::os_error_text(EEXIST);

    const auto abandon = [&](int error) {
        ::unlink(temp.c_str());
        return shell::os_error_text(error);
    };
    if (replaces_file && ::fchmod(fd, existing.st_mode & 0777) != 0) {
        const int error = errno;
        ::close(fd);
        return abandon(error);
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return abandon(error);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return abandon(errno);
    if (::rename(temp.c_str(), real.c_str()) != 0) return abandon(errno);
    return std::nullopt;
}
