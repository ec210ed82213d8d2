// Keeps the window's top frame on the program's own origin. Pages there may
// navigate among themselves (a full load of "/" included); every other
// top-level navigation, and every request for a new window, is refused, and
// web and mail links the user asked for go to the system's opener instead.
#pragma once

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace shell {

// A source of the page policy's frame-src list: "scheme:" or
// "scheme://host" with an optional ":port" or ":*".
struct FrameSource {
    std::string scheme;
    std::string host;  // empty: any host of the scheme
    std::string port;  // empty: the scheme's default; "*": any
};

// The frame-src sources of a content-security policy, in order.
std::vector<FrameSource> frame_sources(const std::string& policy);

enum class NavigationVerdict {
    Allow,         // the program's own origin
    AllowInFrame,  // what frames may load; never the top frame's document
    Download,      // the page's own blob: URLs, which it hands the user as files
    Refuse,
};

// What a navigation to `uri` may do, for a program at `origin`
// ("scheme://localhost") whose frames may load `frames`.
NavigationVerdict navigation_verdict(const std::string& origin, const std::vector<FrameSource>& frames,
                                     const std::string& uri);

// Whether `uri` is a document of the program's own origin.
bool is_own_document(const std::string& origin, const std::string& uri);

// Installs the guard on the view for as long as it lives.
void guard_navigation(WebKitWebView* view, const std::string& origin, const std::string& policy);

}  // namespace shell
