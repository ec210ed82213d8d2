// The user's home folder as the operating system gives it.
#pragma once

#include <string>

namespace shell {

// The home folder, or an empty path and the errno of the failed lookup
// (0 when the user has no entry or the entry names no folder).
struct HomeLookup {
    std::string path;
    int errnum = 0;
    bool ok() const { return !path.empty(); }
};

// $HOME when set and not empty, else the password database's entry for
// this user. Callers word the failure in their own texts.
HomeLookup home_dir();

}  // namespace shell
