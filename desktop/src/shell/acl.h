// Per-window permissions of platform-service commands ("plugin:<service>|<command>").
#pragma once

#include <string>
#include <vector>

namespace shell {

struct AclEntry {
    std::string command;                 // "plugin:dialog|open"
    std::string window = "main";         // the window label it is granted to
    bool local_only = true;              // only pages served by the program itself
    std::vector<std::string> url_scope;  // URL patterns ("*" wildcards), for services that take URLs
};

class Acl {
public:
    Acl() = default;
    explicit Acl(std::vector<AclEntry> entries) : entries_(std::move(entries)) {}

    // The entry that allows `command` for this window and page, or null.
    const AclEntry* find(const std::string& command, const std::string& window, bool local_page) const;

    size_t size() const { return entries_.size(); }

private:
    std::vector<AclEntry> entries_;
};

// The refusal text of a command that no entry allows.
std::string acl_refusal(const std::string& command);

// Glob match where "*" stands for any run of characters.
bool url_matches(const std::string& pattern, const std::string& url);

}  // namespace shell
