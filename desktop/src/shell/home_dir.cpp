#include "shell/home_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace shell {

HomeLookup home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return {home, 0};
    // sysconf may not know a size, or may name one too small for a long entry.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(std::max<std::size_t>(suggested > 0 ? static_cast<std::size_t>(suggested) : 0, 16384));
    passwd entry {};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != 0) return {{}, rc};
    if (!found || !found->pw_dir || !*found->pw_dir) return {{}, 0};
    return {found->pw_dir, 0};
}

}  // namespace shell
