// Workspace folder access over real temporary folders: resolution, the
// folder's creation, listing, and the UTF-8 handling of names and content.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk.h"
#include "test_folder.h"

namespace {

std::vector<std::pair<std::string, std::uint64_t>> listing(const std::string& root) {
    std::vector<ListedFile> files;
    auto error = list_workspace_files(root, root, files);
    EXPECT_FALSE(error) << *error;
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& f : files) out.emplace_back(f.path, f.size);
    return out;
}

TEST(Resolve, RelativePathsByComponent) {
    TestFolder tmp;
    const std::string root = tmp.path();
    struct Case {
        const char* relative;
        std::string expected;  // path, or the error text
        bool ok;
    };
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
        EXPECT_EQ(c.ok ? r.path : r.error, c.expected) << c.relative;
    }
}

TEST(Resolve, EscapeIsFoundAtTheFirstClimbAboveTheRoot) {
    // a/../../x fails at its second "..", even though x/.. would come back.
    TestFolder tmp;
    EXPECT_EQ(resolve_in_workspace(tmp.path(), "a/../../ws/x").error, "path escapes workspace");
    EXPECT_EQ(resolve_in_workspace(tmp.path(), "../" + std::filesystem::path(tmp.path()).filename().string()).error,
              "path escapes workspace");
}

TEST(Resolve, BaseFolderIsUsedInCanonicalForm) {
    TestFolder tmp;
    std::filesystem::create_directories(tmp / "real/ws");
    std::filesystem::create_directory_symlink("real/ws", tmp / "via");
    EXPECT_EQ(resolve_in_workspace(tmp / "via", "a.md").path, tmp / "real/ws/a.md");
    EXPECT_EQ(resolve_in_workspace(tmp / "real/../real/ws/", "").path, tmp / "real/ws");
    EXPECT_EQ(canonical_workspace_root(tmp / "via").path, tmp / "real/ws");

    EXPECT_EQ(resolve_in_workspace(tmp / "missing", "a").error,
              "bad workspace root: No such file or directory (os error 2)");
    EXPECT_EQ(resolve_in_workspace("", "a").error, "bad workspace root: No such file or directory (os error 2)");
    EXPECT_EQ(canonical_workspace_root(tmp / "missing").error,
              "bad workspace root: No such file or directory (os error 2)");
}

TEST(Resolve, NulBytesAreInvalid) {
    TestFolder tmp;
    EXPECT_EQ(resolve_in_workspace(tmp.path(), std::string("a\0/../../x", 10)).error, "invalid path");
    EXPECT_EQ(resolve_in_workspace(tmp.path() + std::string("\0", 1), "a").error, "invalid path");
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
    std::filesystem::create_directory_symlink("..", ws + "/up");
    std::filesystem::create_directory_symlink(".", ws + "/self");
    std::filesystem::create_symlink("/etc/hosts", ws + "/hosts");

    struct Case {
        const char* relative;
        bool inside;
    };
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

TEST(Resolve, FollowLinksKeepsAMissingTail) {
    TestFolder tmp;
    std::filesystem::create_directories(tmp / "a/b");
    std::filesystem::create_directory_symlink("a/b", tmp / "ab");
    std::filesystem::create_symlink("nowhere/x", tmp / "dangling");
    EXPECT_EQ(follow_links(tmp / "ab/c/d").path, tmp / "a/b/c/d");
    EXPECT_EQ(follow_links(tmp / "dangling").path, tmp / "nowhere/x");
    EXPECT_EQ(follow_links(tmp / "a/./b/../b").path, tmp / "a/b");
    EXPECT_EQ(follow_links("/").path, "/");
    std::filesystem::create_symlink("ping", tmp / "pong");
    std::filesystem::create_symlink("pong", tmp / "ping");
    EXPECT_EQ(follow_links(tmp / "ping").error, "Too many levels of symbolic links (os error 40)");
}

TEST(EnsureRoot, CreatesTheFolderChainThenResolves) {
    TestFolder tmp;
    const PathResult r = ensure_workspace_root(tmp / "x/y/z", "notes/a.md");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.path, tmp / "x/y/z/notes/a.md");
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "x/y/z"));
    EXPECT_FALSE(exists_no_follow(tmp / "x/y/z/notes"));

    // An existing folder is no error; the folder stays even when the path is refused.
    EXPECT_TRUE(ensure_workspace_root(tmp / "x/y/z", "").ok());
    EXPECT_EQ(ensure_workspace_root(tmp / "fresh", "../x").error, "path escapes workspace");
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "fresh"));

    put_file(tmp / "file", "");
    EXPECT_EQ(ensure_workspace_root(tmp / "file", "a").error, "create workspace root: File exists (os error 17)");
    EXPECT_EQ(ensure_workspace_root(tmp / "file/sub", "a").error,
              "create workspace root: Not a directory (os error 20)");
}

TEST(EnsureRoot, FolderModeFollowsTheUmask) {
    TestFolder tmp;
    const mode_t previous = umask(027);
    ASSERT_FALSE(create_folders(tmp / "m/n/"));
    umask(previous);
    struct stat st {};
    ASSERT_EQ(stat((tmp / "m/n").c_str(), &st), 0);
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
    EXPECT_EQ(listing(root), (std::vector<std::pair<std::string, std::uint64_t>>{{"notes/a.md", 5}}));

    // Links to folders, pipes and sockets are skipped too.
    std::filesystem::create_directory_symlink("notes", root + "/dirlink");
    ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = root + "/sock";
    if (sock >= 0 && sock_path.size() < sizeof addr.sun_path) {
        std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
        EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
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
        return std::find_if(files.begin(), files.end(), [&](auto& f) { return f.first == path; }) - files.begin();
    };
    for (const char* path : {"a/x.md", "a/b/y.md", "a/b/c/z.md", "top.md"}) EXPECT_LT(index(path), 4) << path;
    const auto top = index("top.md");
    EXPECT_TRUE(top == 0 || top == 3);
    EXPECT_EQ(files[index("a/b/c/z.md")].second, 3u);
    EXPECT_EQ(std::abs(index("a/b/y.md") - index("a/b/c/z.md")), 1);
}

TEST(List, NamesAreTextWithForwardSlashes) {
    TestFolder tmp;
    const std::string root = tmp.path();
    put_file(root + "/dir/back\\slash.md", "abc");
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
    ASSERT_FALSE(list_workspace_files(tmp.path(), tmp / "notes", files));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "notes/deep/a.md");
}

TEST(List, FailuresAndEmptyFolders) {
    TestFolder tmp;
    std::vector<ListedFile> files;
    EXPECT_EQ(list_workspace_files(tmp / "missing", tmp / "missing", files),
              std::optional<std::string>("No such file or directory (os error 2)"));
    EXPECT_EQ(listing(tmp.path()).size(), 0u);
}

TEST(List, RecordsAreWrittenInDeclarationOrder) {
    const nlohmann::ordered_json json = ListedFile{"notes/a.md", 5};
    EXPECT_EQ(json.dump(), R"({"path":"notes/a.md","size":5})");
    const nlohmann::ordered_json big = ListedFile{"x", 18446744073709551615ull};
    EXPECT_EQ(big.dump(), R"({"path":"x","size":18446744073709551615})");
}

}  // namespace
