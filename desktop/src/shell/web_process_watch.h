// Keeps the window usable when its web process stops answering or ends: a
// page (or a frame inside it) that loops for ever must not take the window
// down with it. The user is asked whether to wait or reload; a process that
// crashed is replaced at once, with a short notice.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell {

// What the window tells the user about the page at an address that stopped
// answering, and where a reload of it goes (not back to what stopped it).
struct RecoveryPlan {
    std::string explanation;
    std::string reload_uri;
};
using PlanRecovery = std::function<RecoveryPlan(const std::string& uri)>;

struct WebProcessWatchTimings {
    std::chrono::milliseconds ask_again_after{15'000};  // after "Wait", if it still does not answer
    std::chrono::milliseconds notice_for{8'000};        // how long the notice after a crash stays
};

// Call once the view is in the window and before it is shown: the view is
// put into an overlay of the window's, where the notice appears.
void watch_web_process(GtkWindow* window, WebKitWebView* view, PlanRecovery plan,
                       WebProcessWatchTimings timings = {});

}  // namespace shell
