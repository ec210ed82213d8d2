/*
 * Checks how the shell picks a folder, a file name and a free path for a download. The folder and
 * name tests compare plain strings, while the reserving tests work in real temporary folders
 * because their results depend on which names exist on disk. Reserving creates the file, so a
 * second call in the same folder sees the first one's result and the order of calls in those tests
 * matters.
 */
#include "shell/download_place.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A temporary folder for one test, removed with everything in it.
class Folder {
public:
    Folder() {
        // mkdtemp fills in the X's in place, so the pattern has to be a writable string that ends
        // with them.
        std::string pattern = (fs::temp_directory_path() / "qv-download-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& text) const { std::ofstream(path_ + "/" + name) << text; }
    std::string read(const std::string& name) const {
        std::ifstream in(path_ + "/" + name);
        // Stream buffer iterators copy every byte, newlines included. A file that cannot be opened
        // reads as an empty string.
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    std::string path_;
};

TEST(DownloadFolder, IsTheConfiguredDownloadsFolderElseHome) {
    EXPECT_EQ(shell::download_folder("/home/ada/Downloads", "/home/ada"), "/home/ada/Downloads");
    EXPECT_EQ(shell::download_folder("", "/home/ada"), "/home/ada");
}

TEST(DownloadFileName, KeepsOnlyWhatIsSafeToCreate) {
    // Each pair is a suggested name and the name expected for it. "../../.bashrc" loses its
    // folders and then its leading dot; where nothing usable is left, the result is "download".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"quorvane-recovery-key.txt", "quorvane-recovery-key.txt"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {".profile", "profile"},
        {"..", "download"},
        {"", "download"},
        {"  . ", "download"},
        {"notes\n.md", "notes.md"},
        {"tab\there.txt", "tabhere.txt"},
        {"trailing dots...", "trailing dots"},
        {"Team Notes — seat.md", "Team Notes — seat.md"},
    };
    for (const auto& [suggested, safe] : cases) EXPECT_EQ(shell::download_file_name(suggested), safe) << suggested;
}

TEST(DownloadFileName, ALongNameIsCutAtACharacterKeepingItsExtension) {
    std::string long_stem;
    for (int i = 0; i < 150; ++i) long_stem += "é";  // two bytes each
    // The suggestion is 150 * 2 + 3 = 303 bytes long.
    const std::string name = shell::download_file_name(long_stem + ".md");
    EXPECT_LE(name.size(), shell::kMaxNameBytes);
    EXPECT_EQ(name.substr(name.size() - 3), ".md");
    // Without ".md" the rest must be whole two-byte characters, so an odd count would mean a cut
    // inside one.
    EXPECT_EQ((name.size() - 3) % 2, 0u) << "a two-byte character was split";
}

TEST(ReserveDownloadPath, NeverTakesANameThatIsHeld) {
    Folder folder;
    folder.write("key.txt", "the first download");
    folder.write("key (1).txt", "the second");
    const auto first = shell::reserve_download_path(folder.path(), "key.txt");
    ASSERT_TRUE(first.ok()) << first.error;
    EXPECT_EQ(first.path, folder.path() + "/key (2).txt");
    // The first call left an empty "key (2).txt" behind, so the same request now moves on to 3.
    const auto second = shell::reserve_download_path(folder.path(), "key.txt");
    EXPECT_EQ(second.path, folder.path() + "/key (3).txt");
    EXPECT_EQ(folder.read("key.txt"), "the first download");
    EXPECT_EQ(folder.read("key (1).txt"), "the second");

    struct stat info {};
    ASSERT_EQ(::stat(first.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ReserveDownloadPath, NumbersNamesWithoutAnExtensionAndDotNames) {
    Folder folder;
    folder.write("README", "");
    EXPECT_EQ(shell::reserve_download_path(folder.path(), "README").path, folder.path() + "/README (1)");
    EXPECT_EQ(shell::reserve_download_path(folder.path() + "/", "a.tar.gz").path, folder.path() + "/a.tar.gz");
    // The line before created "a.tar.gz", so the number is now needed, and it goes before the last
    // extension.
    EXPECT_EQ(shell::reserve_download_path(folder.path(), "a.tar.gz").path, folder.path() + "/a.tar (1).gz");
}

TEST(ReserveDownloadPath, DoesNotFollowALinkPlantedUnderTheName) {
    Folder folder;
    Folder elsewhere;
    // The link dangles. An existence check that follows links would call the name free, and
    // creating the file through it would make target.txt in the other folder.
    fs::create_symlink(elsewhere.path() + "/target.txt", folder.path() + "/key.txt");
    const auto reserved = shell::reserve_download_path(folder.path(), "key.txt");
    EXPECT_EQ(reserved.path, folder.path() + "/key (1).txt");
    EXPECT_FALSE(fs::exists(elsewhere.path() + "/target.txt"));
}

TEST(ReserveDownloadPath, AMissingFolderIsAnErrorText) {
    const auto reserved = shell::reserve_download_path("/nonexistent-qv-folder", "key.txt");
    EXPECT_FALSE(reserved.ok());
    EXPECT_EQ(reserved.error, "No such file or directory (os error 2)");
}

}  // namespace
