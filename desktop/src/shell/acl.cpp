/*
 * Finds command permissions by exact match and tests URLs against star patterns.
 */
#include "shell/acl.h"

namespace shell {

const AclEntry* Acl::find(const std::string& command, const std::string& window, bool local_page) const {
    // The first matching entry wins; the pointer is valid as long as the table is.
    for (const auto& entry : entries_)
        if (entry.command == command && entry.window == window && (local_page || !entry.local_only)) return &entry;
    return nullptr;
}

std::string acl_refusal(const std::string& command) {
    return "Command " + command + " not allowed by ACL";
}

bool url_matches(const std::string& pattern, const std::string& url) {
    // Iterative glob with backtracking to the last star.
    size_t p = 0, u = 0, star = std::string::npos, mark = 0;
    while (u < url.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = u;
        } else if (p < pattern.size() && pattern[p] == url[u]) {
            ++p;
            ++u;
        } else if (star != std::string::npos) {
            // The last star takes one more character and matching resumes after it: "a*bc" on
            // "abbc" fails at the second b, then succeeds with the star holding "b".
            p = star + 1;
            u = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace shell
