#include "confined_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace {

struct FdCloser {
    int fd = -1;
    explicit FdCloser(int f) : fd(f) {}
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::optional<std::string> fd_path(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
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

FileRead read_regular_file(const std::string& path) {
    FileRead result;
    if (path.find('\0') != std::string::npos) {
        result.error = EINVAL;
        return result;
    }
    // O_NONBLOCK so a FIFO put where a file should be cannot stall the caller.
    FdCloser file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.fd < 0) {
        result.error = errno;
        return result;
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        result.error = errno;
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return result;
    }
    auto real = fd_path(file.fd);
    if (!real) {
        result.error = ENOENT;
        return result;
    }
    result.real_path = std::move(*real);

    std::string bytes;
    if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            result.error = errno;
            return result;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    result.ok = true;
    result.bytes = std::move(bytes);
    return result;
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
