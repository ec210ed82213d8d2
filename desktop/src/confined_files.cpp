#include "confined_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <vector>

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

namespace {

// The kernel's own limit on links followed while resolving one path.
constexpr int kMaxLinkHops = 40;
// How often an entry that changed while we looked at it (it turned into a
// link, or appeared) is looked up afresh before giving up.
constexpr int kMaxAttempts = 8;
// Returned inside this file when the entry changed under us.
constexpr int kEntryChanged = -100;

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
// O_NONBLOCK so a pipe put where a file should be cannot stall the caller.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr int kWriteFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// 0 with the link's target, or the errno (EINVAL: the entry is no link).
int read_link_at(int folder, const std::string& name, std::string& target) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
        if (n < 0) return errno;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            target = std::move(buffer);
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool is_link_at(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

Located located(UniqueFd folder, std::string name) { return Located{std::move(folder), std::move(name), 0}; }

Located failed(int error) {
    Located out;
    out.error = error;
    return out;
}

UniqueFd duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// The kernel's confined open: every component, links included, must stay
// below `root`. Fails (EXDEV) on absolute links and on any way out, even one
// that comes back, and (ENOSYS) on kernels before 5.6.
UniqueFd open_by_kernel_beneath(int root, const std::string& relative, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return UniqueFd(static_cast<int>(::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how)));
}

FileRead read_failure(int error) {
    FileRead out;
    out.error = error;
    return out;
}

// 0 when `fd` is a regular file (and then blocking again), else the refusal.
int check_regular(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return kNotRegularFile;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return 0;
}

int read_open_file(int fd, const ChunkSink& sink) {
    if (const int refusal = check_regular(fd); refusal != 0) return refusal;
    struct stat st {};
    if (sink.sized) sink.sized(::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        sink.chunk(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
}

// The whole file a chunked read gives, as one FileRead.
FileRead read_whole(const std::function<int(const ChunkSink&)>& read) {
    std::string bytes;
    const int error = read({[&](std::size_t size) { bytes.reserve(size); }, [&](std::string_view chunk) { bytes.append(chunk); }});
    if (error != 0) return read_failure(error);
    FileRead out;
    out.ok = true;
    out.bytes = std::move(bytes);
    return out;
}

FileRead read_open_file(int fd) {
    return read_whole([fd](const ChunkSink& sink) { return read_open_file(fd, sink); });
}

int write_all(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        written += static_cast<std::size_t>(n);
    }
    return 0;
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

// A fresh file beside the target, under a hidden name so a listing taken
// meanwhile does not show it.
struct TempFile {
    int folder = -1;
    std::string name;
    UniqueFd fd;
    int error = 0;

    void discard() {
        fd = UniqueFd();
        ::unlinkat(folder, name.c_str(), 0);
    }
};

TempFile create_temp_beside(int folder) {
    TempFile temp;
    temp.folder = folder;
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp.name = ".qv-write-" + temp_name_suffix();
        temp.fd = UniqueFd(::openat(folder, temp.name.c_str(), kWriteFlags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
        if (temp.fd.valid()) return temp;
        temp.error = errno;
        if (temp.error != EEXIST) return temp;
    }
    return temp;
}

// Gives the temporary file the owner and permission bits of the file it is to
// replace; false when it cannot have them.
bool take_over_attributes(int temp, const struct stat& original) {
    struct stat mine {};
    if (::fstat(temp, &mine) != 0) return false;
    if ((mine.st_uid != original.st_uid || mine.st_gid != original.st_gid) &&
        ::fchown(temp, original.st_uid, original.st_gid) != 0)
        return false;
    return ::fchmod(temp, original.st_mode & 0777) == 0;
}

int finish_temp(TempFile& temp, const std::string& name, std::string_view bytes) {
    if (const int error = write_all(temp.fd.get(), bytes); error != 0) {
        temp.discard();
        return error;
    }
    if (::close(temp.fd.release()) != 0 || ::renameat(temp.folder, temp.name.c_str(), temp.folder, name.c_str()) != 0) {
        const int error = errno;
        temp.discard();
        return error;
    }
    return 0;
}

// The filesystem takes no reservation: the file is written as before, cut first.
constexpr int kCannotReserve = -101;

// Claims the blocks the new content needs without changing the file's size,
// so a full disk refuses the write before the old content is touched.
int reserve(int fd, std::size_t size) {
    if (size == 0) return 0;
    for (;;) {
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return kCannotReserve;
        return errno;
    }
}

int write_in_place(int folder, const std::string& name, std::string_view bytes) {
    UniqueFd file(::openat(folder, name.c_str(), kWriteFlags | O_NOFOLLOW));
    if (!file.valid()) return errno == ELOOP ? kEntryChanged : errno;
    if (const int refusal = check_regular(file.get()); refusal != 0) return refusal;
    const int reserved = reserve(file.get(), bytes.size());
    if (reserved == kCannotReserve) {
        if (::ftruncate(file.get(), 0) != 0) return errno;
        return write_all(file.get(), bytes);
    }
    if (reserved != 0) return reserved;
    // Overwritten within the reserved room, then cut to the new length.
    if (const int error = write_all(file.get(), bytes); error != 0) return error;
    return ::ftruncate(file.get(), static_cast<off_t>(bytes.size())) == 0 ? 0 : errno;
}

int write_new_file(int folder, const std::string& name, std::string_view bytes) {
    TempFile temp = create_temp_beside(folder);
    if (temp.fd.valid()) return finish_temp(temp, name, bytes);
    // Nothing can be added beside it; creating the file itself says why (or
    // works after all).
    UniqueFd file(::openat(folder, name.c_str(), kWriteFlags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    if (!file.valid()) return errno == EEXIST ? kEntryChanged : errno;
    return write_all(file.get(), bytes);
}

int write_entry(int folder, const std::string& name, std::string_view bytes) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? write_new_file(folder, name, bytes) : errno;
    if (S_ISLNK(st.st_mode)) return kEntryChanged;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return kNotRegularFile;
    // The permission check an in-place write meets, for whoever runs this:
    // a read-only file stays refused although its folder would take a rename.
    if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // A rename would split the file from its other names.
    if (st.st_nlink > 1) return write_in_place(folder, name, bytes);
    TempFile temp = create_temp_beside(folder);
    // A folder that takes no new entries may still hold a writable file.
    if (!temp.fd.valid()) return write_in_place(folder, name, bytes);
    if (!take_over_attributes(temp.fd.get(), st)) {
        temp.discard();
        return write_in_place(folder, name, bytes);
    }
    return finish_temp(temp, name, bytes);
}

// Empties the directory open as `dirfd`, then closes it. Every entry is
// opened relative to its parent with O_NOFOLLOW, so a link swapped in
// mid-way cannot redirect the deletion elsewhere.
int empty_directory(int dirfd) {
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dirfd));
    if (!dir) {
        const int error = errno;
        ::close(dirfd);
        return error;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) return errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Try it as a plain entry first; only a real directory needs descending.
        if (::unlinkat(dirfd, name.c_str(), 0) == 0) continue;
        const int unlink_error = errno;
        if (unlink_error != EISDIR && unlink_error != EPERM) return unlink_error;
        const int child = ::openat(dirfd, name.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) return errno == ENOTDIR ? unlink_error : errno;
        if (const int error = empty_directory(child); error != 0) return error;
        if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) return errno;
    }
    return 0;
}

}  // namespace

std::vector<std::string> path_names(std::string_view path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) names.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

OpenedFolder open_folder(const std::string& path) {
    OpenedFolder out;
    if (path.find('\0') != std::string::npos) {
        out.error = EINVAL;
        return out;
    }
    out.fd = UniqueFd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!out.fd.valid()) out.error = errno;
    return out;
}

Located walk_beneath(int root, std::string_view relative, LastLink last, MissingFolders missing) {
    struct stat root_status {};
    if (::fstat(root, &root_status) != 0) return failed(errno);
    const auto is_root = [&](int fd) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && same_entry(st, root_status);
    };

    // The folders from where the walk stands back to where it started (the
    // root, or "/" after an absolute link, or above the root after a "..").
    struct Step {
        UniqueFd fd;
        bool inside;
    };
    std::vector<Step> steps;
    UniqueFd start = duplicate(root);
    if (!start.valid()) return failed(errno);
    steps.push_back({std::move(start), true});

    std::deque<std::string> pending;
    for (auto& name : path_names(relative)) pending.push_back(std::move(name));
    int hops = 0;  // links followed and folders made, against loops of either

    const auto follow = [&](const std::string& target) -> int {
        if (++hops > kMaxLinkHops) return ELOOP;
        if (target.empty()) return ENOENT;
        if (target[0] == '/') {
            UniqueFd top(::open("/", kFolderFlags));
            if (!top.valid()) return errno;
            const bool inside = is_root(top.get());
            steps.clear();
            steps.push_back({std::move(top), inside});
        }
        auto names = path_names(target);
        pending.insert(pending.begin(), names.begin(), names.end());
        return 0;
    };
    // Whatever goes wrong outside the root, the path led out of it.
    const auto fail = [&](int error) { return failed(steps.back().inside ? error : kLeadsOutside); };

    while (!pending.empty()) {
        std::string name = std::move(pending.front());
        pending.pop_front();
        const int here = steps.back().fd.get();
        if (name == ".") continue;
        if (name == "..") {
            if (steps.size() > 1) {
                steps.pop_back();
                continue;
            }
            UniqueFd up(::openat(here, "..", kFolderFlags));
            if (!up.valid()) return fail(errno);
            const bool inside = is_root(up.get());
            steps.back() = {std::move(up), inside};
            continue;
        }
        std::string target;
        if (pending.empty()) {
            if (last == LastLink::follow && read_link_at(here, name, target) == 0) {
                if (const int error = follow(target); error != 0) return fail(error);
                continue;
            }
            if (steps.back().inside) return located(std::move(steps.back().fd), std::move(name));
            // Named from above, the root itself is still inside.
            struct stat st {};
            if (::fstatat(here, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && same_entry(st, root_status))
                return located(duplicate(root), ".");
            return failed(kLeadsOutside);
        }
        UniqueFd next(::openat(here, name.c_str(), kFolderFlags | O_NOFOLLOW));
        if (next.valid()) {
            const bool inside = steps.back().inside || is_root(next.get());
            steps.push_back({std::move(next), inside});
            continue;
        }
        const int error = errno;
        if (read_link_at(here, name, target) == 0) {
            if (const int follow_error = follow(target); follow_error != 0) return fail(follow_error);
            continue;
        }
        if (missing == MissingFolders::create && steps.back().inside) {
            // What making the folders one by one meets where a file is in the way.
            if (error == ENOTDIR) return failed(EEXIST);
            if (error == ENOENT) {
                if (++hops > kMaxLinkHops) return failed(ELOOP);
                if (::mkdirat(here, name.c_str(), 0777) != 0 && errno != EEXIST) return failed(errno);
                pending.push_front(std::move(name));  // open what is there now
                continue;
            }
        }
        return fail(error);
    }
    // The path ends at a folder: "", ".", or a link to "." or "..".
    if (!steps.back().inside) return failed(kLeadsOutside);
    return located(std::move(steps.back().fd), ".");
}

Located locate_beneath(int root, std::string_view relative, LastLink last, MissingFolders missing) {
    std::vector<std::string> names = path_names(relative);
    const bool plain = !names.empty() && std::none_of(names.begin(), names.end(), [](const std::string& name) {
        return name == "." || name == "..";
    });
    if (plain) {
        std::string name = std::move(names.back());
        names.pop_back();
        std::string folder_path = ".";
        for (const auto& part : names) folder_path += "/" + part;
        UniqueFd folder = open_by_kernel_beneath(root, folder_path, kFolderFlags);
        if (folder.valid() && !(last == LastLink::follow && is_link_at(folder.get(), name)))
            return located(std::move(folder), std::move(name));
    }
    // Absolute links, a way out and back in, folders to make, a final link,
    // a kernel without openat2, or a failure to tell apart from a way out.
    return walk_beneath(root, relative, last, missing);
}

OpenedFolder open_folder_beneath(int root, std::string_view relative) {
    OpenedFolder out;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        Located at = locate_beneath(root, relative, LastLink::follow, MissingFolders::fail);
        if (!at.ok()) {
            out.error = at.error;
            return out;
        }
        out.fd = UniqueFd(::openat(at.folder.get(), at.name.c_str(), kFolderFlags | O_NOFOLLOW));
        if (out.fd.valid()) return out;
        out.error = errno;
        if (!is_link_at(at.folder.get(), at.name)) return out;
    }
    out.error = ELOOP;
    return out;
}

FileRead read_regular_beneath(int root, std::string_view relative) {
    return read_whole([root, relative](const ChunkSink& sink) { return read_regular_beneath(root, relative, sink); });
}

int read_regular_beneath(int root, std::string_view relative, const ChunkSink& sink) {
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        Located at = locate_beneath(root, relative, LastLink::follow, MissingFolders::fail);
        if (!at.ok()) return at.error;
        // By type before opening: a socket cannot be opened, a device should not be.
        struct stat st {};
        if (::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) continue;
            if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return kNotRegularFile;
        }
        UniqueFd file(::openat(at.folder.get(), at.name.c_str(), kReadFlags | O_NOFOLLOW));
        if (!file.valid()) {
            if (errno == ELOOP) continue;  // it turned into a link meanwhile
            return errno;
        }
        return read_open_file(file.get(), sink);
    }
    return ELOOP;
}

FileRead read_regular_file(const std::string& path) {
    if (path.find('\0') != std::string::npos) return read_failure(EINVAL);
    UniqueFd file(::open(path.c_str(), kReadFlags));
    if (!file.valid()) return read_failure(errno);
    return read_open_file(file.get());
}

int write_regular_beneath(int root, std::string_view relative, std::string_view bytes) {
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        Located at = locate_beneath(root, relative, LastLink::follow, MissingFolders::create);
        if (!at.ok()) return at.error;
        const int outcome = write_entry(at.folder.get(), at.name, bytes);
        if (outcome != kEntryChanged) return outcome;
    }
    return ELOOP;
}

int remove_beneath(int root, std::string_view relative) {
    {
        // Looked at through its links first: what cannot be seen is gone.
        Located seen = locate_beneath(root, relative, LastLink::follow, MissingFolders::fail);
        if (!seen.ok()) return seen.error == kLeadsOutside || seen.error == ELOOP ? seen.error : 0;
        struct stat st {};
        if (::fstatat(seen.folder.get(), seen.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    }
    Located entry = locate_beneath(root, relative, LastLink::keep, MissingFolders::fail);
    if (!entry.ok()) return entry.error;
    if (entry.name == ".") return EISDIR;
    return ::unlinkat(entry.folder.get(), entry.name.c_str(), 0) == 0 ? 0 : errno;
}

std::optional<std::string> canonical_path(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

bool lies_strictly_inside(const std::string& child, const std::string& folder) {
    if (folder.empty() || child.size() <= folder.size()) return false;
    if (child.compare(0, folder.size(), folder) != 0) return false;
    // The root folder already ends in its separator.
    if (folder.back() == '/') return true;
    return child[folder.size()] == '/';
}

int remove_tree_nofollow(const std::string& path) {
    if (path.find('\0') != std::string::npos) return EINVAL;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno;
    if (S_ISLNK(info.st_mode)) return ELOOP;
    if (!S_ISDIR(info.st_mode)) return ::unlink(path.c_str()) == 0 ? 0 : errno;

    const int dirfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0) return errno;
    if (const int error = empty_directory(dirfd); error != 0) return error;
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}
