/*
 * Checks that the home folder comes from HOME when it holds a path, and from the password database
 * when it is unset or empty. HOME belongs to the whole process, so each test changes it through a
 * guard object whose destructor restores it, even when an ASSERT returns early.
 */
#include "shell/home_dir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets HOME (or unsets it for nullopt) for one test and puts it back.
class HomeVariable {
public:
    explicit HomeVariable(const std::optional<std::string>& value) {
        if (const char* saved = std::getenv("HOME")) saved_ = saved;
        if (value) ::setenv("HOME", value->c_str(), 1);
        else ::unsetenv("HOME");
    }
    ~HomeVariable() {
        if (saved_) ::setenv("HOME", saved_->c_str(), 1);
        else ::unsetenv("HOME");
    }

private:
    std::optional<std::string> saved_;
};

TEST(HomeDir, ComesFromTheEnvironmentWhenSet) {
    HomeVariable home(std::string("/somewhere/else"));
    const shell::HomeLookup found = shell::home_dir();
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.path, "/somewhere/else");
    EXPECT_EQ(found.errnum, 0);
}

TEST(HomeDir, FallsBackToThePasswordDatabase) {
    const passwd* entry = ::getpwuid(::getuid());
    // getpwuid returns storage that a later lookup may overwrite, so the path is copied before
    // home_dir runs.
    const std::string expected = entry && entry->pw_dir ? entry->pw_dir : "";
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(value ? "empty HOME" : "no HOME");
        HomeVariable home(value);
        const shell::HomeLookup found = shell::home_dir();
        EXPECT_EQ(found.path, expected);
        EXPECT_EQ(found.ok(), !expected.empty());
    }
}

}  // namespace
