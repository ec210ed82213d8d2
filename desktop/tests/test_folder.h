// A fresh temporary folder per test, removed with everything in it.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

// Gives a test a private temporary folder and small helpers to fill and inspect it. The folder
// lives exactly as long as its TestFolder, so the object must outlive each use of its paths. The
// helpers take full paths, such as those the / operator builds.
class TestFolder {
public:
    TestFolder() {
        const char* tmp = getenv("TMPDIR");
        // An empty TMPDIR counts as unset.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-test-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        // Canonical, so paths compare equal to what the code under test reports.
        path_ = std::filesystem::canonical(pattern).string();
    }
    ~TestFolder() {
        std::error_code ignored;
        // The error_code form does not throw on a failed removal; an exception leaving a
        // destructor would end the program.
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the folder while the other object still uses it.
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

inline void put_file(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A file that cannot be opened reads as empty text.
inline std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool is_link(const std::string& path) {
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path));
}

// lstat looks at the link itself, so a dangling link counts as existing.
inline bool exists_no_follow(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Every entry name in a folder, hidden ones included.
inline std::set<std::string> entry_names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}
