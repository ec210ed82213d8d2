// Workspace folder access over real temporary folders: resolution, the
// folder's creation, listing, and the UTF-8 handling of names and content.
#include <fcntl.h>
#include <stdio.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "disk.h"
#include "test_folder.h"

namespace {

// Lists the whole workspace by giving `root` as both the base and the folder to walk. A failure is
// recorded but does not end the test, and `*error` is read only when the check fails, so an empty
// optional is not dereferenced.
std::vector<std::pair<std::string, std::uint64_t>> listing(const std::string& root) {
    std::vector<ListedFile> files;
    auto error = list_workspace_files(root, root, files);
    EXPECT_FALSE(error) << *error;
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& f : files) out.emplace_back(f.path, f.size);
    return out;
}

// "ok", or the error text.
std::string outcome(const std::optional<std::string>& error) { return error ? *error : "ok"; }

// The "read " prefix keeps content apart from error text: a file holding "invalid path" gives
// "read invalid path", while a refused path gives "invalid path".
std::string read_outcome(const std::string& base, const std::string& relative) {
    std::string content;
    const auto error = read_workspace_file(base, relative, content);
    return error ? *error : "read " + content;
}

// Runs `op` and gives what it returned, or "<blocked>" when it had not
// returned after two seconds; the pipe it waits on is then opened from the
// other side so the thread can end.
std::string unless_blocked(const std::string& pipe, const std::function<std::string()>& op) {
    // The launch policy forces a thread of its own; a deferred call would run inside `get()` and
    // the time limit would mean nothing.
    auto result = std::async(std::launch::async, op);
    if (result.wait_for(std::chrono::seconds(2)) == std::future_status::ready) return result.get();
    // Opening a pipe with O_RDWR takes both ends at once on Linux, so it does not block and it
    // releases a thread stuck opening either end.
    const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    // The pause keeps both ends open long enough for the stuck open to finish. Closing the
    // descriptor afterwards lets a reader see the end of the data.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (fd >= 0) ::close(fd);
    // `op` may hold references to the caller's locals, so the thread has to end before this
    // function returns.
    result.wait();
    return "<blocked>";
}

// Uses lstat, so a link is reported as a link and not as its target. When the call fails the
// zeroed struct comes back, which matches none of the file types the tests ask for.
struct stat status_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(Resolve, RelativePathsByComponent) {
    TestFolder tmp;
    const std::string root = tmp.path();
    struct Case {
        const char* relative;
        std::string expected;  // path, or the error text
        bool ok;
    };
    // Only a component that is exactly ".." climbs: "..." and "a..b" are plain names, and a
    // backslash belongs to the name. Empty and "." components drop out, so "a//b/" becomes "a/b".
    // The named files do not exist, so resolving does not require them to. An absolute path gets
    // its own error, distinct from an escape.
    const Case cases[] = {
        {"", root, true},
        {".", root, true},
        {"a", root + "/a", true},
        {"a/../b", root + "/b", true},
        {"./a", root + "/a", true},
        {"a/./b", root + "/a/b", true},
        {"a//b/", root + "/a/b", true},
        {"a/b/..", root + "/a", true},
        {"...", root + "/...", true},
        {"a..b", root + "/a..b", true},
        {"a\\b", root + "/a\\b", true},
        {"../x", "path escapes workspace", false},
        {"..", "path escapes workspace", false},
        {"a/../../x", "path escapes workspace", false},
        {"a/../..", "path escapes workspace", false},
        {"/etc/hosts", "invalid path", false},
        {"/", "invalid path", false},
    };
    for (const auto& c : cases) {
        const PathResult r = resolve_in_workspace(root, c.relative);
        EXPECT_EQ(r.ok(), c.ok) << c.relative << ": " << r.error;
        // The one `expected` column serves both outcomes: it is compared with the path on success
        // and with the error text on refusal.
        EXPECT_EQ(c.ok ? r.path : r.error, c.expected) << c.relative;
    }
}

TEST(Resolve, EscapeIsFoundAtTheFirstClimbAboveTheRoot) {
    // a/../../x fails at its second "..", even though x/.. would come back.
    TestFolder tmp;
    EXPECT_EQ(resolve_in_workspace(tmp.path(), "a/../../ws/x").error, "path escapes workspace");
    // Climbing out and naming the workspace's own folder again would end exactly at the root, yet
    // it is refused too, because the written path is judged step by step and not by where it ends.
    EXPECT_EQ(resolve_in_workspace(tmp.path(), "../" + std::filesystem::path(tmp.path()).filename().string()).error,
              "path escapes workspace");
}

TEST(Resolve, BaseFolderIsUsedInCanonicalForm) {
    TestFolder tmp;
    std::filesystem::create_directories(tmp / "real/ws");
    std::filesystem::create_directory_symlink("real/ws", tmp / "via");
    // The link in the base is replaced by its target, so the result starts with real/ws and not
    // with via. The expected values are built from the temporary folder's path, so that path has
    // to be canonical itself.
    EXPECT_EQ(resolve_in_workspace(tmp / "via", "a.md").path, tmp / "real/ws/a.md");
    // A ".." and a trailing slash in the base are cleaned away as well, and an empty relative path
    // gives the root without a slash at its end.
    EXPECT_EQ(resolve_in_workspace(tmp / "real/../real/ws/", "").path, tmp / "real/ws");
    EXPECT_EQ(canonical_workspace_root(tmp / "via").path, tmp / "real/ws");

    EXPECT_EQ(resolve_in_workspace(tmp / "missing", "a").error,
              "bad workspace root: No such file or directory (os error 2)");
    // An empty base is treated like a missing folder; it does not stand for the current directory.
    EXPECT_EQ(resolve_in_workspace("", "a").error, "bad workspace root: No such file or directory (os error 2)");
    EXPECT_EQ(canonical_workspace_root(tmp / "missing").error,
              "bad workspace root: No such file or directory (os error 2)");
}

TEST(Resolve, NulBytesAreInvalid) {
    TestFolder tmp;
    // The explicit length 10 keeps the bytes after the NUL; without it the string would end at
    // "a", a valid path. The rest also climbs above the root, so the expected text shows that the
    // NUL is reported ahead of the escape.
    EXPECT_EQ(resolve_in_workspace(tmp.path(), std::string("a\0/../../x", 10)).error, "invalid path");
    EXPECT_EQ(resolve_in_workspace(tmp.path() + std::string("\0", 1), "a").error, "invalid path");
    // Cut at the NUL, this name would be "n" and the call would create that folder. The check of
    // the folder's entries below shows that nothing was made.
    EXPECT_EQ(ensure_workspace_root(tmp / std::string("n\0ew", 4), "a").error, "invalid path");
    EXPECT_EQ(canonical_workspace_root(std::string("/\0", 2)).error, "invalid path");
    EXPECT_EQ(entry_names(tmp.path()), std::set<std::string>{});
}

TEST(Resolve, LinksMayNotLeadOutside) {
    TestFolder tmp;
    const std::string ws = tmp / "ws";
    std::filesystem::create_directories(ws + "/inner");
    std::filesystem::create_directories(tmp / "outside");
    std::filesystem::create_directory_symlink(tmp / "outside", ws + "/out");
    std::filesystem::create_directory_symlink("inner", ws + "/in");
    // This link leads to the parent of the workspace, so a path through it leaves and may come
    // back, as up/ws/in does.
    std::filesystem::create_directory_symlink("..", ws + "/up");
    std::filesystem::create_directory_symlink(".", ws + "/self");
    std::filesystem::create_symlink("/etc/hosts", ws + "/hosts");

    struct Case {
        const char* relative;
        bool inside;
    };
    // With links, what counts is where the path finally leads: up/ws/in returns to the workspace
    // and passes, while up and up/outside end beyond it. In in/../out/x the ".." cancels "in"
    // first, which leaves out/x and its link to the outside.
    const Case cases[] = {
        {"in/x.md", true},   {"self/self/in/x", true}, {"up/ws/in", true},
        {"out", false},      {"out/x.md", false},      {"up", false},
        {"up/outside", false}, {"hosts", false},       {"in/../out/x", false},
    };
    for (const auto& c : cases) {
        const PathResult r = resolve_in_workspace(ws, c.relative);
        if (c.inside) {
            EXPECT_TRUE(r.ok()) << c.relative << ": " << r.error;
            // The path itself is not canonicalised: links stay in it.
            EXPECT_EQ(r.path, ws + "/" + c.relative);
        } else {
            EXPECT_EQ(r.error, "path escapes workspace") << c.relative;
        }
    }
}

TEST(Resolve, LinksAreFollowedPastAMissingTailAndLoopsFail) {
    TestFolder tmp;
    std::filesystem::create_directories(tmp / "a/b");
    std::filesystem::create_directory_symlink("a/b", tmp / "ab");
    std::filesystem::create_symlink("nowhere/x", tmp / "dangling");
    // The link leads to a/b, where c/d does not exist. The missing tail is accepted, and the
    // returned path keeps the name of the link.
    EXPECT_EQ(resolve_in_workspace(tmp.path(), "ab/c/d").path, tmp / "ab/c/d");
    // The target nowhere/x is missing but would lie inside the workspace, so the dangling link is
    // accepted.
    EXPECT_EQ(resolve_in_workspace(tmp.path(), "dangling").path, tmp / "dangling");
    EXPECT_EQ(resolve_in_workspace(tmp.path(), "a/./b/../b").path, tmp / "a/b");
    EXPECT_EQ(resolve_in_workspace("/", "").path, "/");
    // With "/" as the root, joining must not double the slash: the result is "/tmp", not "//tmp".
    EXPECT_EQ(resolve_in_workspace("/", "etc/../tmp").path, "/tmp");
    // The two links point at each other, so following either one has no end and has to finish with
    // the system's loop error.
    std::filesystem::create_symlink("ping", tmp / "pong");
    std::filesystem::create_symlink("pong", tmp / "ping");
    EXPECT_EQ(resolve_in_workspace(tmp.path(), "ping").error, "Too many levels of symbolic links (os error 40)");
}

TEST(EnsureRoot, CreatesTheFolderChainThenResolves) {
    TestFolder tmp;
    // Creation covers the root chain x/y/z and stops there; the notes folder in the relative path
    // is resolved but not made.
    const PathResult r = ensure_workspace_root(tmp / "x/y/z", "notes/a.md");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.path, tmp / "x/y/z/notes/a.md");
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "x/y/z"));
    EXPECT_FALSE(exists_no_follow(tmp / "x/y/z/notes"));

    // An existing folder is no error; the folder stays even when the path is refused.
    EXPECT_TRUE(ensure_workspace_root(tmp / "x/y/z", "").ok());
    // The root is created before the relative path is judged, so a refused path still leaves the
    // new folder behind.
    EXPECT_EQ(ensure_workspace_root(tmp / "fresh", "../x").error, "path escapes workspace");
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "fresh"));

    put_file(tmp / "file", "");
    // A file in the place of the last folder gives error 17, while a file in the middle of the
    // chain, as in the next check, gives error 20.
    EXPECT_EQ(ensure_workspace_root(tmp / "file", "a").error, "create workspace root: File exists (os error 17)");
    EXPECT_EQ(ensure_workspace_root(tmp / "file/sub", "a").error,
              "create workspace root: Not a directory (os error 20)");
}

TEST(EnsureRoot, FolderModeFollowsTheUmask) {
    TestFolder tmp;
    // The umask belongs to the whole process, so the previous value is kept and put back after the
    // call.
    const mode_t previous = umask(027);
    ASSERT_FALSE(create_folders(tmp / "m/n/"));
    umask(previous);
    struct stat st {};
    ASSERT_EQ(stat((tmp / "m/n").c_str(), &st), 0);
    // Folders are asked for with 0777, and the mask 027 takes away group write and all rights of
    // others: 0777 & ~027 = 0750. The parent made on the way must come out the same.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    ASSERT_EQ(stat((tmp / "m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(List, OnlyVisibleRegularFilesDepthFirst) {
    TestFolder tmp;
    const std::string root = tmp.path();
    std::filesystem::create_directories(root + "/.git/objects");
    put_file(root + "/.git/config", "[core]");
    put_file(root + "/.DS_Store", "junk");
    put_file(root + "/notes/a.md", "hello");
    std::filesystem::create_symlink("notes/a.md", root + "/link.md");
    std::filesystem::create_directories(root + "/empty");
    // One entry remains, with the 5 bytes of "hello". The hidden folder is not entered, the hidden
    // file and the link are left out, and an empty folder gives no entry.
    EXPECT_EQ(listing(root), (std::vector<std::pair<std::string, std::uint64_t>>{{"notes/a.md", 5}}));

    // Links to folders, pipes and sockets are skipped too.
    std::filesystem::create_directory_symlink("notes", root + "/dirlink");
    ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = root + "/sock";
    // A socket's address has a small fixed buffer for its path. When the temporary path is too
    // long for it, the socket is left out and the other kinds are still checked.
    if (sock >= 0 && sock_path.size() < sizeof addr.sun_path) {
        std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
        EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    // Closing the socket does not remove its name from the folder, so the listing below still
    // meets it.
    if (sock >= 0) close(sock);
    EXPECT_EQ(listing(root).size(), 1u);
}

TEST(List, EveryFolderIsWalkedWhole) {
    TestFolder tmp;
    const std::string root = tmp.path();
    put_file(root + "/a/x.md", "1");
    put_file(root + "/a/b/y.md", "22");
    put_file(root + "/a/b/c/z.md", "333");
    put_file(root + "/top.md", "4444");
    put_file(root + "/a/.hidden/no.md", "no");
    const auto files = listing(root);
    ASSERT_EQ(files.size(), 4u);
    // Directory order is the system's; what holds is that a folder's files
    // come together, before or after its siblings, never interleaved.
    auto index = [&](const std::string& path) {
        // A missing path gives the distance to the end, which is 4 here, so "less than 4" in the
        // loop below means the path was found.
        return std::find_if(files.begin(), files.end(), [&](auto& f) { return f.first == path; }) - files.begin();
    };
    for (const char* path : {"a/x.md", "a/b/y.md", "a/b/c/z.md", "top.md"}) EXPECT_LT(index(path), 4) << path;
    const auto top = index("top.md");
    // top.md is a sibling of folder a, so a's three files come wholly before it or wholly after
    // it: position 0 or 3.
    EXPECT_TRUE(top == 0 || top == 3);
    EXPECT_EQ(files[index("a/b/c/z.md")].second, 3u);
    // Folder a/b holds just these two files, counting the one in c, so x.md and top.md cannot
    // stand between them, whichever is listed first.
    EXPECT_EQ(std::abs(index("a/b/y.md") - index("a/b/c/z.md")), 1);
}

TEST(List, NamesAreTextWithForwardSlashes) {
    TestFolder tmp;
    const std::string root = tmp.path();
    // On disk this is one file in dir with a backslash in its name; the listing turns the
    // backslash into a slash and reports dir/back/slash.md.
    put_file(root + "/dir/back\\slash.md", "abc");
    // The byte 0xff cannot occur in valid UTF-8, so it is expected back as the replacement
    // character U+FFFD, the bytes EF BF BD. The valid two-byte letter in the next name must pass
    // unchanged.
    put_file(root + "/bad\xff" "name.md", "");
    put_file(root + "/caf\xC3\xA9.md", "");
    auto files = listing(root);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::pair<std::string, std::uint64_t>>{
                         {"bad\xEF\xBF\xBDname.md", 0}, {"caf\xC3\xA9.md", 0}, {"dir/back/slash.md", 3}}));
}

TEST(List, SubfolderPathsStayRelativeToTheRoot) {
    TestFolder tmp;
    put_file(tmp / "notes/deep/a.md", "x");
    std::vector<ListedFile> files;
    // The first argument is what the paths are relative to and the second is where the walk
    // starts, so the result is notes/deep/a.md and not deep/a.md.
    ASSERT_FALSE(list_workspace_files(tmp.path(), tmp / "notes", files));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "notes/deep/a.md");
}

TEST(List, FailuresAndEmptyFolders) {
    TestFolder tmp;
    std::vector<ListedFile> files;
    // The listing passes on the bare system error, without the "bad workspace root" prefix that
    // resolving puts before it.
    EXPECT_EQ(list_workspace_files(tmp / "missing", tmp / "missing", files),
              std::optional<std::string>("No such file or directory (os error 2)"));
    EXPECT_EQ(listing(tmp.path()).size(), 0u);
}

TEST(List, RecordsAreWrittenInDeclarationOrder) {
    const nlohmann::ordered_json json = ListedFile{"notes/a.md", 5};
    EXPECT_EQ(json.dump(), R"({"path":"notes/a.md","size":5})");
    // This is 2^64 - 1, the largest size the field can hold. It has to be written digit for digit,
    // so it may not pass through a signed integer or a double on the way.
    const nlohmann::ordered_json big = ListedFile{"x", 18446744073709551615ull};
    EXPECT_EQ(big.dump(), R"({"path":"x","size":18446744073709551615})");
}

TEST(FileOperations, ReadWriteAndDeleteByWorkspacePath) {
    TestFolder tmp;
    const std::string ws = tmp / "ws";
    // Reading does not create the workspace. The write that follows does, together with the
    // folders notes and deep.
    EXPECT_EQ(read_outcome(ws, "a.md"), "bad workspace root: No such file or directory (os error 2)");
    EXPECT_EQ(outcome(write_workspace_file(ws, "notes/deep/a.md", "hello")), "ok");
    EXPECT_EQ(read_outcome(ws, "notes/deep/a.md"), "read hello");
    // The folder notes/x does not exist. The path still works because "x/.." is cancelled in the
    // text before the disk is asked.
    EXPECT_EQ(read_outcome(ws, "./notes/x/../deep//a.md"), "read hello");
    EXPECT_EQ(read_outcome(ws, "notes"), "Is a directory (os error 21)");
    EXPECT_EQ(read_outcome(ws, ""), "Is a directory (os error 21)");
    EXPECT_EQ(read_outcome(ws, "missing.md"), "No such file or directory (os error 2)");
    EXPECT_EQ(read_outcome(ws, "../x"), "path escapes workspace");
    EXPECT_EQ(read_outcome(ws, "/etc/hosts"), "invalid path");
    EXPECT_EQ(outcome(write_workspace_file(ws, "", "x")), "Is a directory (os error 21)");
    EXPECT_EQ(outcome(write_workspace_file(ws, "notes", "x")), "Is a directory (os error 21)");
    // The parent of x would have to be a folder, but a.md is a file, so the error comes from
    // creating folders: "File exists", not "Not a directory".
    EXPECT_EQ(outcome(write_workspace_file(ws, "notes/deep/a.md/x", "x")), "File exists (os error 17)");
    EXPECT_EQ(outcome(delete_workspace_file(ws, "notes")), "Is a directory (os error 21)");
    EXPECT_EQ(outcome(delete_workspace_file(ws, "")), "Is a directory (os error 21)");
    // Deleting a file that is not there counts as success, so a delete can be repeated.
    EXPECT_EQ(outcome(delete_workspace_file(ws, "missing.md")), "ok");
    EXPECT_EQ(outcome(delete_workspace_file(ws, "notes/deep/a.md")), "ok");
    EXPECT_FALSE(exists_no_follow(ws + "/notes/deep/a.md"));
    // Deleting leaves the parent folder in place, and the empty set also shows that the earlier
    // write left no other file beside its target.
    EXPECT_EQ(entry_names(ws + "/notes/deep"), std::set<std::string>{});
}

// Pipes, sockets and devices are refused at once, for reads and writes
// alike, and stay what they were.
TEST(FileOperations, AnythingButARegularFileIsRefusedWithoutBlocking) {
    TestFolder tmp;
    const std::string ws = tmp.path();
    const std::string pipe = ws + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The link stays inside the workspace, so resolving accepts it; the refusal has to come from
    // the kind of file it leads to.
    std::filesystem::create_symlink("pipe", ws + "/pipe-link");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = ws + "/sock";
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::vector<std::string> names = {"pipe", "pipe-link", "sock"};
    // A device node needs the right to make one; where that is missing the
    // other kinds still count.
    if (::mknod((ws + "/null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) names.push_back("null");

    for (const auto& name : names) {
        // A plain open of a pipe waits for the other end, which nobody holds here. An operation
        // that did so would give "<blocked>" instead of the expected text, and the test would not
        // hang.
        EXPECT_EQ(unless_blocked(pipe, [&] { return read_outcome(ws, name); }), "not a regular file") << name;
        EXPECT_EQ(unless_blocked(pipe, [&] { return outcome(write_workspace_file(ws, name, "x")); }),
                  "not a regular file")
            << name;
    }
    EXPECT_TRUE(S_ISFIFO(status_of(pipe).st_mode));
    EXPECT_TRUE(S_ISSOCK(status_of(sock_path).st_mode));
    EXPECT_TRUE(is_link(ws + "/pipe-link"));
    ::close(sock);
    // Removing one is fine: it opens nothing.
    EXPECT_EQ(outcome(delete_workspace_file(ws, "pipe")), "ok");
    EXPECT_FALSE(exists_no_follow(pipe));
}

// Links that stay inside keep working whichever way they are written: a
// relative link, an absolute one, one that leaves and comes back in.
TEST(FileOperations, LinksThatStayInsideWorkForEveryOperation) {
    TestFolder tmp;
    const std::string ws = tmp / "ws";
    std::filesystem::create_directories(ws + "/inner");
    std::filesystem::create_directory_symlink("inner", ws + "/rel");
    std::filesystem::create_directory_symlink(ws + "/inner", ws + "/abs");
    std::filesystem::create_directory_symlink("..", ws + "/up");
    // This link lies outside the workspace and points back to it, so up/via/inner leaves through
    // one link and returns through another.
    std::filesystem::create_directory_symlink("ws", tmp / "via");
    for (const char* through : {"rel", "abs", "up/ws/inner", "up/via/inner"}) {
        const std::string path = std::string(through) + "/a.md";
        // The content is the name of the route, so a file left from an earlier round could not
        // pass for this round's write.
        EXPECT_EQ(outcome(write_workspace_file(ws, path, through)), "ok") << through;
        EXPECT_EQ(file_text(ws + "/inner/a.md"), through);
        EXPECT_EQ(read_outcome(ws, path), std::string("read ") + through);
        EXPECT_EQ(outcome(write_workspace_file(ws, std::string(through) + "/new/b.md", "b")), "ok") << through;
        EXPECT_EQ(file_text(ws + "/inner/new/b.md"), "b");
        EXPECT_EQ(outcome(delete_workspace_file(ws, path)), "ok") << through;
        EXPECT_FALSE(exists_no_follow(ws + "/inner/a.md")) << through;
        // Removing the folder makes the next route create it again through its own link.
        std::filesystem::remove_all(ws + "/inner/new");
    }
    // A final link is written through and survives; deleting it removes the link.
    put_file(ws + "/inner/target.md", "old");
    std::filesystem::create_symlink(ws + "/inner/target.md", ws + "/final.md");
    EXPECT_EQ(outcome(write_workspace_file(ws, "final.md", "new")), "ok");
    EXPECT_TRUE(is_link(ws + "/final.md"));
    EXPECT_EQ(file_text(ws + "/inner/target.md"), "new");
    EXPECT_EQ(outcome(delete_workspace_file(ws, "final.md")), "ok");
    EXPECT_FALSE(exists_no_follow(ws + "/final.md"));
    EXPECT_EQ(file_text(ws + "/inner/target.md"), "new");
}

TEST(FileOperations, LinksLeadingOutsideAreRefusedAndNothingOutsideChanges) {
    TestFolder tmp;
    const std::string ws = tmp / "ws";
    const std::string outside = tmp / "outside";
    std::filesystem::create_directories(ws);
    put_file(outside + "/secret.md", "secret");
    std::filesystem::create_directory_symlink(outside, ws + "/abs");
    std::filesystem::create_directory_symlink("../outside", ws + "/rel");
    std::filesystem::create_symlink(outside + "/secret.md", ws + "/file-link.md");
    // The target does not exist yet, so a write that followed this link would create a file
    // outside the workspace.
    std::filesystem::create_symlink("../outside/new.md", ws + "/dangling-out.md");
    // In the last path the part after the link is missing. The answer must still be the escape,
    // not "No such file", for deletes too, although deleting a missing file inside succeeds.
    for (const char* path : {"abs/secret.md", "rel/secret.md", "file-link.md", "abs/missing/x.md"}) {
        EXPECT_EQ(read_outcome(ws, path), "path escapes workspace") << path;
        EXPECT_EQ(outcome(write_workspace_file(ws, path, "x")), "path escapes workspace") << path;
        EXPECT_EQ(outcome(delete_workspace_file(ws, path)), "path escapes workspace") << path;
    }
    EXPECT_EQ(outcome(write_workspace_file(ws, "dangling-out.md", "x")), "path escapes workspace");
    EXPECT_EQ(outcome(write_workspace_file(ws, "rel/made/x.md", "x")), "path escapes workspace");
    // Neither new.md nor the folder made may have appeared, so the two writes above were refused
    // before anything was created.
    EXPECT_EQ(entry_names(outside), std::set<std::string>{"secret.md"});
    EXPECT_EQ(file_text(outside + "/secret.md"), "secret");
}

// While another thread swaps a folder and a link to outside under the same
// name, reads, writes, folder creation and deletes either act inside or are
// refused; nothing outside is ever read or changed.
TEST(FileOperations, ALinkSwappedInALoopNeverLetsAnOperationOutside) {
    TestFolder tmp;
    const std::string ws = tmp / "ws";
    const std::string outside = tmp / "outside";
    put_file(outside + "/secret.md", "outside");
    put_file(outside + "/victim.md", "outside");
    // The relative form counts from ws/a: two steps up lead to the temporary folder and then into
    // outside. Both names being swapped lie in ws/a, so the link works the same under either one.
    for (const std::string link : {std::string("../../outside"), outside}) {
        SCOPED_TRACE(link);
        std::filesystem::remove_all(ws);
        put_file(ws + "/a/d/secret.md", "inside");
        std::filesystem::create_directory_symlink(link, ws + "/a/swap");

        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            // RENAME_EXCHANGE swaps the two names in one atomic step, so a/d exists at every
            // moment, as the real folder or as the link to outside.
            const std::string d = ws + "/a/d", swap = ws + "/a/swap";
            while (!stop) ::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
        });
        std::atomic<int> read_outside{0}, read_inside{0}, refused{0};
        std::thread reader([&] {
            for (int i = 0; i < 3000; ++i) {
                // Other results are possible and not counted: the main thread deletes and rewrites
                // this file, so a read may also find it missing.
                const std::string got = read_outcome(ws, "a/d/secret.md");
                if (got == "read outside") ++read_outside;
                if (got == "read inside") ++read_inside;
                if (got == "path escapes workspace") ++refused;
            }
        });
        // The results are ignored because success and refusal are both allowed; what matters is
        // the state outside afterwards. victim.md exists there as well, so a write or delete that
        // got out would change or remove it, and written.md or made would show up as new entries.
        for (int i = 0; i < 1500; ++i) {
            write_workspace_file(ws, "a/d/written.md", "w");
            write_workspace_file(ws, "a/d/victim.md", "inside");
            write_workspace_file(ws, "a/d/made/deep.md", "m");
            delete_workspace_file(ws, "a/d/victim.md");
            delete_workspace_file(ws, "a/d/secret.md");
            write_workspace_file(ws, "a/d/secret.md", "inside");
        }
        // The reader ends before the swapper is told to stop, so the swapping goes on through all
        // of its reads.
        reader.join();
        stop = true;
        swapper.join();

        EXPECT_EQ(read_outside, 0);
        EXPECT_EQ(entry_names(outside), (std::set<std::string>{"secret.md", "victim.md"}));
        EXPECT_EQ(file_text(outside + "/secret.md"), "outside");
        EXPECT_EQ(file_text(outside + "/victim.md"), "outside");
        // The swap really raced the operations both ways.
        EXPECT_GT(read_inside, 0);
        EXPECT_GT(refused, 0);
    }
}

// The write keeps the outcome writing in place had, for whoever runs it: a
// file this user may not write is refused, a writable file in a folder that
// takes no new entries is still written, and a file with other names stays
// one file with them.
TEST(FileOperations, WritesKeepTheOutcomesOfWritingInPlace) {
    TestFolder tmp;
    const std::string ws = tmp / "ws";
    put_file(ws + "/read-only.md", "old");
    put_file(ws + "/locked/writable.md", "old");
    give_to_unprivileged(tmp.path());
    ASSERT_EQ(::chmod((ws + "/read-only.md").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((ws + "/locked/writable.md").c_str(), 0640), 0);
    // The folder is locked after its file is in place, since 0555 takes no new entries from an
    // ordinary user.
    ASSERT_EQ(::chmod((ws + "/locked").c_str(), 0555), 0);

    // Root is not held back by permission bits, so the writes run as an unprivileged user;
    // otherwise the two refusals could not be seen.
    const std::string got = as_unprivileged([&] {
        return outcome(write_workspace_file(ws, "read-only.md", "new")) + " | " +
               outcome(write_workspace_file(ws, "locked/writable.md", "new")) + " | " +
               outcome(write_workspace_file(ws, "locked/fresh.md", "new"));
    });
    // Replacing a file by renaming needs rights on the folder alone, so it could overwrite
    // read-only.md; the write must honour the file's own mode. In the locked folder the opposite
    // holds: no temporary file can be made, yet the writable file must still be written.
    EXPECT_EQ(got, "Permission denied (os error 13) | ok | Permission denied (os error 13)");
    EXPECT_EQ(file_text(ws + "/read-only.md"), "old");
    EXPECT_EQ(status_of(ws + "/read-only.md").st_mode & 0777, 0444u);
    EXPECT_EQ(file_text(ws + "/locked/writable.md"), "new");
    EXPECT_EQ(status_of(ws + "/locked/writable.md").st_mode & 0777, 0640u);
    EXPECT_EQ(entry_names(ws + "/locked"), std::set<std::string>{"writable.md"});
    // The folder has to be writable again before an ordinary user can remove what it holds at
    // cleanup.
    ASSERT_EQ(::chmod((ws + "/locked").c_str(), 0755), 0);
}

TEST(FileOperations, AFileWithOtherNamesIsWrittenInPlace) {
    TestFolder tmp;
    const std::string ws = tmp.path();
    put_file(ws + "/a.md", "old");
    ASSERT_EQ(::link((ws + "/a.md").c_str(), (ws + "/b.md").c_str()), 0);
    const ino_t inode = status_of(ws + "/a.md").st_ino;
    // Renaming a new file over a.md would give that name a new inode and leave "old" under b.md.
    // The same inode, a link count of 2 and the new text under b.md show that the one shared file
    // was written.
    EXPECT_EQ(outcome(write_workspace_file(ws, "a.md", "new and longer")), "ok");
    EXPECT_EQ(file_text(ws + "/b.md"), "new and longer");
    EXPECT_EQ(status_of(ws + "/a.md").st_ino, inode);
    EXPECT_EQ(status_of(ws + "/a.md").st_nlink, 2u);
    // The shorter text checks that the file is cut to its new length; otherwise the old tail would
    // stay and give "shortnd longer".
    EXPECT_EQ(outcome(write_workspace_file(ws, "b.md", "short")), "ok");
    EXPECT_EQ(file_text(ws + "/a.md"), "short");
    EXPECT_EQ(entry_names(ws), (std::set<std::string>{"a.md", "b.md"}));
}

TEST(FileOperations, AReplacedFileKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to someone else";
    TestFolder tmp;
    const std::string ws = tmp.path();
    put_file(ws + "/theirs.md", "old");
    ASSERT_EQ(::chown((ws + "/theirs.md").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod((ws + "/theirs.md").c_str(), 0640), 0);
    EXPECT_EQ(outcome(write_workspace_file(ws, "theirs.md", "new")), "ok");
    // A new file made by root would belong to root, so the owner, group and mode checked here have
    // to be carried over from the old file.
    const struct stat st = status_of(ws + "/theirs.md");
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(file_text(ws + "/theirs.md"), "new");
}

// A tmpfs of its own, mounted in a mount namespace of this process so that
// nothing of it shows outside; unmounted at the end.
class SmallDisk {
public:
    // A failed unshare or mount is not an error here: the reason goes into `why_not_` and
    // `mounted_` stays false. A caller has to check mounted() before using path(), which would
    // otherwise be a plain folder on the normal disk.
    explicit SmallDisk(const std::string& options) {
        mount_point_ = tmp_ / "disk";
        std::filesystem::create_directories(mount_point_);
        // Needs a privilege that an ordinary user often lacks. The new namespace is not left again
        // when the object goes away; just the mount is undone.
        if (::unshare(CLONE_NEWNS) != 0) {
            why_not_ = std::string("no mount namespace: ") + ::strerror(errno);
            return;
        }
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        if (::mount("qv-test", mount_point_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why_not_ = std::string("cannot mount a tmpfs: ") + ::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        // This body runs before the members are destroyed, so the disk is detached before `tmp_`
        // goes away with the folder it is mounted on. MNT_DETACH works even while something on the
        // disk is still open.
        if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    const std::string& path() const { return mount_point_; }

    // Takes every free block and inode, so nothing more can be written or made.
    void fill() {
        // The first file grows until the blocks run out. Later ones stay empty and use up inodes,
        // until a file can no longer be created and the loop ends.
        for (int i = 0;; ++i) {
            const std::string name = mount_point_ + "/.filler-" + std::to_string(i);
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) break;
            const std::string block(4096, 'f');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            ::close(fd);
        }
    }

private:
    TestFolder tmp_;
    std::string mount_point_;
    std::string why_not_;
    bool mounted_ = false;
};

// Compared without printing kilobytes of text when they differ.
::testing::AssertionResult holds(const std::string& path, const std::string& want) {
    const std::string got = file_text(path);
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " holds " << got.size() << " bytes, not the " << want.size() << " expected";
}

// The letters repeat every 23 bytes, so 'a' runs to 'w' and starts again. As 4096 is not a
// multiple of 23, a block put in the wrong place shows: byte 4096 is 'c', not 'a'.
std::string pattern(std::size_t size, char first) {
    std::string out(size, ' ');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(first + i % 23);
    return out;
}

// On a disk out of space and inodes, a longer write fails and leaves the file
// as it was, whether it is replaced or written in place (its other names);
// once there is room for the content but still no inode for a new file, the
// write happens in place.
TEST(FileOperations, AWriteThatFindsTheDiskFullLeavesTheFileAsItWas) {
    // The size and the inode count are both small, so filling the disk is quick and either limit
    // can be the one that stops a write.
    SmallDisk disk("size=256k,nr_inodes=16");
    if (!disk.mounted()) GTEST_SKIP() << "a small tmpfs is needed: " << disk.why_not();
    const std::string ws = disk.path();
    const std::string old_text = pattern(20000, 'a');
    put_file(ws + "/note.md", old_text);
    put_file(ws + "/linked.md", old_text);
    ASSERT_EQ(::link((ws + "/linked.md").c_str(), (ws + "/other-name.md").c_str()), 0);
    disk.fill();

    // With 4096-byte pages the old text takes 5 pages and the new one 15, so writing over the old
    // blocks cannot be enough and more space is needed.
    const std::string new_text = pattern(60000, 'A');
    // note.md has one name and linked.md has two, so the two calls cover the replacing and the
    // in-place way of writing.
    EXPECT_EQ(outcome(write_workspace_file(ws, "note.md", new_text)), "No space left on device (os error 28)");
    EXPECT_EQ(outcome(write_workspace_file(ws, "linked.md", new_text)), "No space left on device (os error 28)");
    EXPECT_TRUE(holds(ws + "/note.md", old_text));
    EXPECT_TRUE(holds(ws + "/linked.md", old_text));
    EXPECT_TRUE(holds(ws + "/other-name.md", old_text));

    // Room for the content again, but still no inode for a temporary file.
    for (int i = 0; i < 3; ++i) {
        // The names match those made by fill(). Truncating frees the blocks, nearly all of them
        // held by the first filler, but keeps the file and with it the inode.
        const std::string filler = ws + "/.filler-" + std::to_string(i);
        const int fd = ::open(filler.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    EXPECT_EQ(outcome(write_workspace_file(ws, "note.md", new_text)), "ok");
    EXPECT_TRUE(holds(ws + "/note.md", new_text));
    // A short text in the shared file must also appear under its other name, so this write went to
    // the same file and cut off the old 20000 bytes.
    EXPECT_EQ(outcome(write_workspace_file(ws, "linked.md", "short")), "ok");
    EXPECT_EQ(file_text(ws + "/other-name.md"), "short");
}

}  // namespace
