/*
 * Turns the address of a page that stopped answering into a message and a reload address.
 * stopped_window_plan cuts the address into origin and path, has path_segments split the path, and
 * picks a plan: the same address if no workspace is named, otherwise the workspace, with the app's
 * name in the message if there is one.
 */
#include "stopped_window.h"

#include <glib.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace {

// Empty segments are dropped: "/w//a/" gives "w" and "a".
std::vector<std::string> path_segments(std::string_view path) {
    std::vector<std::string> segments;
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) segments.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return segments;
}

std::string unescaped(const std::string& segment) {
    gchar* plain = g_uri_unescape_string(segment.c_str(), nullptr);
    // A malformed escape gives null; the segment is then shown as it stands.
    std::string text = plain ? plain : segment;
    g_free(plain);
    return text;
}

}  // namespace

shell::RecoveryPlan stopped_window_plan(const std::string& uri) {
    // "<scheme>://localhost/w/<id>/app/<name>?v=…#…": only the path counts.
    const auto origin_end = uri.find('/', uri.find("://") == std::string::npos ? 0 : uri.find("://") + 3);
    const std::string origin = uri.substr(0, origin_end);
    // Without "?" or "#" the length is larger than what is left, and substr stops at the end.
    const std::string path = origin_end == std::string::npos ? "" : uri.substr(origin_end, uri.find_first_of("?#", origin_end) - origin_end);
    const auto segments = path_segments(path);
    if (segments.size() < 2 || segments[0] != "w") return {"Reload the window to go on.", uri};

    // The id keeps its escapes, since it goes back into an address.
    const std::string workspace = origin + "/w/" + segments[1];
    // An app runs at /w/<id>/app/<name>, and its draft beside the studio at
    // /w/<id>/apps/<name>/build.
    std::string app;
    if (segments.size() >= 4 && segments[2] == "app") app = unescaped(segments[3]);
    if (segments.size() >= 5 && segments[2] == "apps" && segments[4] == "build") app = unescaped(segments[3]);
    if (app.empty()) return {"Reload the window to go on; it opens the workspace again.", workspace};
    return {"The app \u201c" + app + "\u201d may be stuck. Reload to go back to the workspace without it.", workspace};
}
