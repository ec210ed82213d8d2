// Confined access below an open folder, over real temporary folders: the
// kernel's walk and our own must agree on every kind of link, and neither
// makes or reads anything outside.
#include "confined_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_folder.h"

namespace {

// The kernel keeps /proc/self/fd/N as a link to whatever descriptor N has open. Reading it shows
// the folder a walk really reached, with every link on the way already resolved, rather than the
// path that was asked for.
std::string fd_path(int fd) {
    std::string buffer(PATH_MAX, '\0');
    // readlink writes no terminator and returns the number of bytes, so the buffer is cut to that
    // length below. On failure the placeholder matches no expected path, and the comparison fails
    // visibly.
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer.data(), buffer.size());
    if (n <= 0) return "<unknown>";
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

// "<folder>|<name>", or the error.
std::string where(const Located& at) {
    // Tested before the general error branch, so that leaving the root reads as a word of its own.
    // The descriptor is looked at only when there is no error.
    if (at.error == kLeadsOutside) return "outside";
    if (at.error != 0) return "error " + std::to_string(at.error);
    return fd_path(at.folder.get()) + "|" + at.name;
}

using Locate = Located (*)(int, std::string_view, LastLink, MissingFolders);

// Both functions share one signature, so a single table of expectations runs against each. The
// name only tells in a failure message which of them disagreed.
struct Walker {
    const char* name;
    Locate locate;
};
const Walker kWalkers[] = {{"kernel first", &locate_beneath}, {"own walk", &walk_beneath}};

class Confined : public ::testing::Test {
protected:
    // The workspace and the outside folder are siblings below the temporary folder, so one step up
    // from the root is enough to reach forbidden ground. A failed open at the end stops the test
    // body from running with an unusable root.
    void SetUp() override {
        std::filesystem::create_directories(ws + "/inner");
        put_file(ws + "/inner/file.md", "inner");
        put_file(ws + "/file.md", "top");
        put_file(outside + "/secret.md", "secret");
        std::filesystem::create_directory_symlink("inner", ws + "/in");
        // An absolute link whose target is still inside the workspace. The walks must accept it,
        // although its text starts at the file system root.
        std::filesystem::create_directory_symlink(ws + "/inner", ws + "/abs");
        std::filesystem::create_directory_symlink("..", ws + "/up");
        std::filesystem::create_directory_symlink(".", ws + "/self");
        std::filesystem::create_directory_symlink(outside, ws + "/out");
        // A relative target counts from the folder holding the link, so from ws this leads to the
        // sibling folder.
        std::filesystem::create_directory_symlink("../outside", ws + "/relout");
        // The two links name each other, so following either never ends. The first can be made
        // before the second exists because a link's target is not checked on creation.
        std::filesystem::create_symlink("loop2", ws + "/loop1");
        std::filesystem::create_symlink("loop1", ws + "/loop2");
        root = open_folder(ws);
        ASSERT_EQ(root.error, 0);
    }

    // Declared first because both paths below are built from it. Members are destroyed in reverse
    // order, so the open root goes before the temporary folder does.
    TestFolder tmp;
    const std::string ws = tmp / "ws";
    const std::string outside = tmp / "outside";
    OpenedFolder root;
};

TEST_F(Confined, EveryWalkReachesTheSameEntryOrRefusesTheWayOut) {
    struct Case {
        const char* relative;
        // Decides about the final name only: "in" gives ws|inner when followed and ws|in when
        // kept. Links in the middle are followed either way, so "up/outside/secret.md" is outside
        // even with keep.
        LastLink last;
        std::string expected;
    };
    const std::string inner = ws + "/inner|file.md";
    // What counts is where the path ends: "up/ws/in/file.md" leaves the root, comes back and is
    // accepted, while "up" alone is refused. A path that ends on the root itself gives the root
    // and the name ".". The last name may be missing, as in "inner/missing.md", but a missing
    // folder before it is ENOENT.
    const std::vector<Case> cases = {
        {"inner/file.md", LastLink::follow, inner},
        {"in/file.md", LastLink::follow, inner},
        {"abs/file.md", LastLink::follow, inner},
        {"up/ws/in/file.md", LastLink::follow, inner},
        {"self/self/abs/../file.md", LastLink::follow, ws + "|file.md"},
        {"in", LastLink::follow, ws + "|inner"},
        {"in", LastLink::keep, ws + "|in"},
        {"self", LastLink::follow, ws + "|."},
        {"up/ws", LastLink::follow, ws + "|."},
        {"", LastLink::follow, ws + "|."},
        {"inner/missing.md", LastLink::follow, ws + "/inner|missing.md"},
        {"out", LastLink::keep, ws + "|out"},
        {"out", LastLink::follow, "outside"},
        {"out/secret.md", LastLink::follow, "outside"},
        {"out/missing/x", LastLink::follow, "outside"},
        {"relout/secret.md", LastLink::follow, "outside"},
        {"up", LastLink::follow, "outside"},
        {"up", LastLink::keep, ws + "|up"},
        {"up/outside/secret.md", LastLink::keep, "outside"},
        {"loop1", LastLink::keep, ws + "|loop1"},
        {"loop1", LastLink::follow, "error " + std::to_string(ELOOP)},
        {"missing/x", LastLink::follow, "error " + std::to_string(ENOENT)},
        {"file.md/x", LastLink::follow, "error " + std::to_string(ENOTDIR)},
    };
    for (const auto& walker : kWalkers) {
        for (const auto& c : cases) {
            EXPECT_EQ(where(walker.locate(root.fd.get(), c.relative, c.last, MissingFolders::fail)), c.expected)
                << walker.name << ": " << c.relative;
        }
    }
}

TEST_F(Confined, FoldersAreMadeOnlyInside) {
    for (const auto& walker : kWalkers) {
        SCOPED_TRACE(walker.name);
        // Without this the second walker would find the folders the first one made, and would pass
        // without making them itself.
        std::filesystem::remove_all(ws + "/made");
        std::filesystem::remove_all(ws + "/inner/made");
        EXPECT_EQ(where(walker.locate(root.fd.get(), "made/deeper/x.md", LastLink::follow, MissingFolders::create)),
                  ws + "/made/deeper|x.md");
        // The new folder lands at the link's target, so it is made in ws/inner.
        EXPECT_EQ(where(walker.locate(root.fd.get(), "abs/made/x.md", LastLink::follow, MissingFolders::create)),
                  ws + "/inner/made|x.md");
        EXPECT_EQ(where(walker.locate(root.fd.get(), "out/made/x.md", LastLink::follow, MissingFolders::create)),
                  "outside");
        EXPECT_EQ(where(walker.locate(root.fd.get(), "up/made/x.md", LastLink::follow, MissingFolders::create)),
                  "outside");
        // With creation asked for, a file standing where a folder is needed gives EEXIST; the same
        // path gives ENOTDIR when missing folders are to fail.
        EXPECT_EQ(where(walker.locate(root.fd.get(), "file.md/x", LastLink::follow, MissingFolders::create)),
                  "error " + std::to_string(EEXIST));
        // The error alone would not show a folder made before the refusal. This listing would
        // reveal one left by "out/made", the next one a folder left beside ws by "up/made".
        EXPECT_EQ(entry_names(outside), std::set<std::string>{"secret.md"});
        EXPECT_EQ(entry_names(tmp.path()), (std::set<std::string>{"outside", "ws"}));
    }
}

TEST_F(Confined, ReadsAndFoldersBelowARoot) {
    const FileRead inner = read_regular_beneath(root.fd.get(), "abs/file.md");
    EXPECT_TRUE(inner.ok);
    EXPECT_EQ(inner.bytes, "inner");
    EXPECT_EQ(read_regular_beneath(root.fd.get(), "out/secret.md").error, kLeadsOutside);
    EXPECT_EQ(read_regular_beneath(root.fd.get(), "inner").error, EISDIR);

    // Opened through the link, yet the descriptor must stand on the real folder, since it serves
    // as a root of its own below.
    const OpenedFolder folder = open_folder_beneath(root.fd.get(), "in");
    ASSERT_EQ(folder.error, 0);
    EXPECT_EQ(fd_path(folder.fd.get()), ws + "/inner");
    EXPECT_EQ(read_regular_beneath(folder.fd.get(), "file.md").bytes, "inner");
    // Below the folder as root, the rest of the workspace is outside too.
    EXPECT_EQ(read_regular_beneath(folder.fd.get(), "../file.md").error, kLeadsOutside);
    EXPECT_EQ(open_folder_beneath(root.fd.get(), "out").error, kLeadsOutside);
    EXPECT_EQ(open_folder_beneath(root.fd.get(), "file.md").error, ENOTDIR);
}

TEST_F(Confined, RemovalTakesTheEntryNotWhatItLeadsTo) {
    std::filesystem::create_symlink("inner/file.md", ws + "/file-link.md");
    std::filesystem::create_symlink("nowhere", ws + "/dangling");
    EXPECT_EQ(remove_beneath(root.fd.get(), "file-link.md"), 0);
    EXPECT_FALSE(exists_no_follow(ws + "/file-link.md"));
    EXPECT_EQ(file_text(ws + "/inner/file.md"), "inner");
    // What cannot be seen through its links counts as gone, and stays.
    EXPECT_EQ(remove_beneath(root.fd.get(), "dangling"), 0);
    EXPECT_TRUE(is_link(ws + "/dangling"));
    // Refused although the link itself lies in the workspace: its target is looked at before
    // anything is removed.
    EXPECT_EQ(remove_beneath(root.fd.get(), "out"), kLeadsOutside);
    EXPECT_EQ(remove_beneath(root.fd.get(), "out/secret.md"), kLeadsOutside);
    EXPECT_EQ(remove_beneath(root.fd.get(), "loop1"), ELOOP);
    // A real folder is refused, while the link to a folder in the next step is removed, so the
    // entry's own kind decides and not its target's.
    EXPECT_EQ(remove_beneath(root.fd.get(), "inner"), EISDIR);
    EXPECT_EQ(remove_beneath(root.fd.get(), "self"), 0);  // the link, not the folder
    EXPECT_FALSE(exists_no_follow(ws + "/self"));
    EXPECT_EQ(file_text(outside + "/secret.md"), "secret");
}

// An ordinary blocking open of a pipe for reading waits until a writer appears. None ever does
// here, so a regression would hang this test instead of failing it.
TEST(ConfinedRead, APipeByPathIsRefusedWithoutBlocking) {
    TestFolder tmp;
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(read_regular_file(tmp / "pipe").error, kNotRegularFile);
    EXPECT_EQ(read_regular_file(tmp.path()).error, EISDIR);
    put_file(tmp / "a.txt", "a");
    EXPECT_EQ(read_regular_file(tmp / "a.txt").bytes, "a");
}

}  // namespace
