// The page's permission table and the HTTP service's URL scope.
#include <gtest/gtest.h>

#include <set>

#include "permissions.h"
#include "shell/acl.h"
#include "shell/services/http.h"

namespace {

// Checks the table that decides which commands a page may call, and the URL patterns that bound
// its HTTP requests. permission_entries builds the rows for a service domain, shell::Acl looks a
// call up in them by command, window and kind of page, and url_in_scope tests a URL against the
// patterns from http_url_scope. The tests share no state: each builds its own table or scope, so
// their order does not matter.
TEST(PermissionTable, HoldsTheAllowedCommandsOnceEachForMainAndLocalPagesOnly) {
    const auto entries = permission_entries("quorvane.app");
    // The exact count makes an added or dropped row show up here. Together with the duplicate
    // check below, 107 rows means 107 different commands, so this number has to change with the
    // table.
    EXPECT_EQ(entries.size(), 107u);
    std::set<std::string> names;
    for (const auto& entry : entries) {
        EXPECT_TRUE(names.insert(entry.command).second) << "twice: " << entry.command;
        EXPECT_EQ(entry.window, "main") << entry.command;
        EXPECT_TRUE(entry.local_only) << entry.command;
        // rfind with position 0 can only match at the start, so this is a prefix test. The
        // comparison below then works both ways: an HTTP row must carry a URL scope and another
        // row must not.
        const bool is_http = entry.command.rfind("plugin:http|", 0) == 0;
        EXPECT_EQ(entry.url_scope.empty(), !is_http) << entry.command;
    }
}

TEST(PermissionTable, ChecksEachCallByNameWindowAndPage) {
    const shell::Acl acl(permission_entries("quorvane.app"));
    struct Case {
        const char* command;
        const char* window;
        bool local;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:dialog|open", "main", true, true},
        {"plugin:dialog|save", "main", true, false},
        {"plugin:dialog|open", "main", false, false},  // a remote page has nothing
        {"plugin:http|fetch", "main", false, false},
        {"plugin:dialog|open", "other", true, false},
        {"plugin:http|fetch", "main", true, true},
        {"plugin:http|fetch_send", "main", true, true},
        {"plugin:shell|open", "main", true, true},
        {"plugin:shell|execute", "main", true, false},
        {"plugin:opener|reveal_item_in_dir", "main", true, true},
        {"plugin:opener|open_url", "main", true, false},
        {"plugin:process|restart", "main", true, true},
        {"plugin:updater|download_and_install", "main", true, true},
        {"plugin:window|start_dragging", "main", true, true},
        {"plugin:window|internal_toggle_maximize", "main", true, true},
        {"plugin:window|close", "main", true, false},
        {"plugin:path|resolve_directory", "main", true, true},
        {"plugin:event|listen", "main", true, true},
        {"plugin:app|version", "main", true, true},
        {"plugin:deep-link|get_current", "main", true, false},
        {"plugin:deep-link|register", "main", true, false},
        {"plugin:fs|read_file", "main", true, false},
        // Program commands are not in the table at all.
        {"qv_fs_read", "main", true, false},
        {"plugin:dialog|open ", "main", true, false},
        {"PLUGIN:dialog|open", "main", true, false},
    };
    // find answers a refusal with a null pointer, so the comparison turns the lookup into the
    // allowed flag. The cases with a trailing space and an upper-case prefix show that names must
    // match exactly.
    for (const auto& c : cases)
        EXPECT_EQ(acl.find(c.command, c.window, c.local) != nullptr, c.allowed)
            << c.command << " window " << c.window << " local " << c.local;
    EXPECT_EQ(shell::acl_refusal("plugin:dialog|save"), "Command plugin:dialog|save not allowed by ACL");
}

TEST(PermissionTable, HttpScopeFollowsTheServiceDomain) {
    EXPECT_EQ(http_url_scope("quorvane.app"),
              (std::vector<std::string>{"https://*.quorvane.app/*", "https://quorvane.app/*", "http://localhost:*/*",
                                        "http://127.0.0.1:*/*"}));
    // A second domain proves that the rows take their scope from the argument and not from a fixed
    // name.
    const auto entries = permission_entries("example.org");
    for (const auto& entry : entries) {
        if (!entry.url_scope.empty()) {
            EXPECT_EQ(entry.url_scope, http_url_scope("example.org"));
        }
    }
}

TEST(HttpScope, AdmitsLoopbackAndTheServiceDomainOnly) {
    const auto scope = http_url_scope("quorvane.app");
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:51234/x", true},
        {"http://127.0.0.1:51234/", true},
        {"http://127.0.0.1/x", true},
        {"http://localhost:8787/api/me?x=1", true},
        {"HTTP://LOCALHOST:8787/a", true},
        {"https://quorvane.app/api/workspaces", true},
        {"https://quorvane.app", true},
        {"https://quorvane.app:443/x", true},
        {"https://api.quorvane.app/x", true},
        {"https://a.b.quorvane.app/x", true},
        {"https://user@quorvane.app/x", true},
        // Refused: a foreign host, plain HTTP to the service, look-alikes.
        {"https://example.com/x", false},
        {"https://evil.com/.quorvane.app/x", false},
        {"https://quorvane.app.evil.com/x", false},
        {"https://evilquorvane.app/x", false},
        {"https://quorvane.app@evil.com/x", false},
        {"https://evil.com?.quorvane.app/", false},
        {"https://evil.com#.quorvane.app/", false},
        {"http://quorvane.app/x", false},
        {"https://quorvane.app:8443/x", false},
        {"http://localhost:80@evil.com/x", false},
        {"http://127.0.0.1.evil.com:80/x", false},
        {"https://127.0.0.1:51234/x", false},
        {"http://127.0.0.2:51234/x", false},
        {"ftp://localhost:21/x", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::services::url_in_scope(scope, c.url), c.allowed) << c.url;
}

// An empty list refuses even a loopback address that the usual scope admits, so a missing scope
// never reads as "no limit".
TEST(HttpScope, EmptyScopeAdmitsNothing) {
    EXPECT_FALSE(shell::services::url_in_scope({}, "http://127.0.0.1:1/"));
}

}  // namespace
