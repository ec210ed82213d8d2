// Real temporary folders for the app scheme and launcher tests.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

// Owns one folder, made on construction and deleted with its contents on destruction. Copying is
// barred because two owners would delete the same folder.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-apps-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so pattern holds the real name
        // afterwards.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        // A test may have taken permissions away from the folder. Errors are ignored because a
        // destructor must not throw.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Creates missing parent folders and replaces an existing file. ASSERT_TRUE needs a function
// returning void.
inline void write_file(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << file;
}

// Runs `body` where permission checks bite: as is for an ordinary user; for
// root in a child process that drops to "nobody" (the tree it works on must
// then be handed over with give_to_unprivileged first).
inline constexpr uid_t kNobody = 65534;

inline std::string as_unprivileged(const std::function<std::string()>& body) {
    if (::geteuid() != 0) return body();
    int fds[2];
    if (::pipe(fds) != 0) return "<pipe failed>";
    const pid_t child = ::fork();
    // The child leaves through _exit, so its copies of the test's objects are never destroyed and
    // the folder stays for the parent.
    if (child == 0) {
        ::close(fds[0]);
        // The group goes first: after setuid the process may no longer change it.
        std::string out = (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) ? body() : "<setuid failed>";
        const ssize_t ignored = ::write(fds[1], out.data(), out.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[512];
    // Reads until the child's end of the pipe closes.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

// lchown changes links themselves, not their targets.
inline void give_to_unprivileged(const std::filesystem::path& root) {
    if (::geteuid() != 0) return;
    ASSERT_EQ(::lchown(root.c_str(), kNobody, kNobody), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
}
