// Which navigations the window lets through: its own origin, what its frames
// may load (never as the top document), and nothing else.
#include <gtest/gtest.h>

#include "config.h"
#include "shell/navigation_guard.h"

namespace {

using shell::NavigationVerdict;

// Has no trailing slash, so a plain prefix test against it would also match a longer host such as
// `localhostx`.
const std::string kOrigin = "quorvane://localhost";

TEST(NavigationGuard, ReadsTheFrameSourcesOfThePolicy) {
    // Four sources are written but three come back: the quoted 'self' is left out, and the
    // directives before and after frame-src contribute nothing. A bare scheme like `qvapp:` has an
    // empty host.
    const auto sources = shell::frame_sources(
        "default-src 'self'; frame-src http://localhost:* qvapp: 'self' https://a.example:8443/x; img-src data:");
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0].scheme, "http");
    EXPECT_EQ(sources[0].host, "localhost");
    EXPECT_EQ(sources[0].port, "*");
    EXPECT_EQ(sources[1].scheme, "qvapp");
    EXPECT_TRUE(sources[1].host.empty());
    EXPECT_EQ(sources[2].host, "a.example");
    EXPECT_EQ(sources[2].port, "8443");
    // There is no fallback to default-src; without frame-src the list is empty.
    EXPECT_TRUE(shell::frame_sources("default-src 'self'").empty());
}

TEST(NavigationGuard, LetsTheTopFrameLoadOnlyTheProgramsOwnOrigin) {
    // Uses the program's real policy, so a change to its frame-src can change the verdicts below.
    const auto frames = shell::frame_sources(content_security_policy());
    const std::pair<const char*, NavigationVerdict> cases[] = {
        {"quorvane://localhost/", NavigationVerdict::Allow},
        {"quorvane://localhost", NavigationVerdict::Allow},
        {"quorvane://localhost/settings/profile", NavigationVerdict::Allow},
        {"quorvane://localhost/w/abc/f/a%0Ab.md", NavigationVerdict::Allow},
        {"qvapp://notes-abc/index.html", NavigationVerdict::AllowInFrame},
        {"http://localhost:5173/", NavigationVerdict::AllowInFrame},
        {"about:blank", NavigationVerdict::AllowInFrame},
        {"about:srcdoc", NavigationVerdict::AllowInFrame},
        {"quorvane://localhost.evil.example/", NavigationVerdict::Refuse},
        {"quorvane://localhost:81/", NavigationVerdict::Refuse},
        {"http://127.0.0.1:8080/", NavigationVerdict::Refuse},
        {"https://example.com/ask-for-passphrase", NavigationVerdict::Refuse},
        {"https://localhost/", NavigationVerdict::Refuse},
        {"mailto:someone@example.com", NavigationVerdict::Refuse},
        {"file:///etc/passwd", NavigationVerdict::Refuse},
        {"data:text/html,<p>hi", NavigationVerdict::Refuse},
        {"blob:quorvane://localhost/0f0e", NavigationVerdict::Download},
        {"blob:https://example.com/0f0e", NavigationVerdict::Refuse},
        {"javascript:alert(1)", NavigationVerdict::Refuse},
        {"about:config", NavigationVerdict::Refuse},
        {"", NavigationVerdict::Refuse},
    };
    for (const auto& [uri, verdict] : cases) EXPECT_EQ(shell::navigation_verdict(kOrigin, frames, uri), verdict) << uri;
}

TEST(NavigationGuard, KnowsTheProgramsOwnDocuments) {
    EXPECT_TRUE(shell::is_own_document(kOrigin, "quorvane://localhost/"));
    EXPECT_FALSE(shell::is_own_document(kOrigin, "qvapp://app/"));
    // Begins with the full origin text, yet names another host.
    EXPECT_FALSE(shell::is_own_document(kOrigin, "quorvane://localhostx/"));
}

}  // namespace
