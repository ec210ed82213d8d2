/*
 * Walks a path one component at a time, building up the resolved text while the parts still to be
 * handled wait in a deque. A link is replaced by its target's parts, pushed in front of whatever
 * followed it. After the first lstat that fails, the remaining parts are joined without asking the
 * file system again.
 */
#include "folder_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string_view>
#include <vector>

namespace {

// As many link hops as the kernel itself follows before ELOOP.
constexpr int kMaxLinkHops = 40;

void push_components(std::string_view path, std::deque<std::string>& into_front) {
    std::vector<std::string> parts;
    // Empty pieces are skipped, so "/a//b/" gives "a" and "b".
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) parts.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    into_front.insert(into_front.begin(), parts.begin(), parts.end());
}

void drop_last(std::string& resolved) {
    const auto slash = resolved.rfind('/');
    resolved.erase(slash == std::string::npos ? 0 : slash);
}

std::string working_folder() {
    std::string buffer(256, '\0');
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return "/";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.c_str();
}

std::string link_target(const std::string& link) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink cuts a long target silently, so a completely filled buffer may hold only part
        // of it and is retried at twice the size.
        if (static_cast<std::size_t>(n) < buffer.size()) return buffer.substr(0, static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::string folder_identity(const std::string& path) {
    std::deque<std::string> pending;
    push_components(path, pending);
    // Pushed second so that it lands in front of the relative parts.
    if (path.empty() || path[0] != '/') push_components(working_folder(), pending);

    std::string resolved;  // "" stands for the root; never ends in '/'
    bool beyond_existing = false;
    int hops = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            drop_last(resolved);
            continue;
        }
        std::string next = resolved + "/" + part;
        struct stat status {};
        if (!beyond_existing && ::lstat(next.c_str(), &status) != 0) beyond_existing = true;
        // Past the hop limit a link is kept as a plain name, which ends a loop of links.
        if (!beyond_existing && S_ISLNK(status.st_mode) && hops < kMaxLinkHops) {
            ++hops;
            const std::string target = link_target(next);
            if (!target.empty()) {
                // A relative target continues from `resolved`, which still names the folder
                // holding the link.
                if (target[0] == '/') resolved.clear();
                push_components(target, pending);
                continue;
            }
        }
        resolved = std::move(next);
    }
    return resolved.empty() ? "/" : resolved;
}
