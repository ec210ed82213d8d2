// Deep links (qv: URLs): delivered from the launch arguments, from a later
// start of the program and from the desktop; each brings the main window
// forward, waits in PendingDeepLinks for the web client's take and is
// announced to the page as "qv://deep-link".
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "shell/invoke.h"

namespace shell {
class App;
}

// At most one link not yet taken; each delivery replaces it.
struct PendingDeepLinks {
    std::mutex mutex;
    std::optional<std::string> url;
};

inline constexpr const char* kDeepLinkEvent = "qv://deep-link";

// Brings the main window forward, keeps the link and announces it. Any thread.
void deliver_deep_link(shell::App& app, const std::string& url);

// Keeps the link for the take and announces it; the part of a delivery that
// needs no window.
void store_and_announce(PendingDeepLinks& pending, shell::EventEmitter& events, const std::string& url);

// The running program's part of a second start: its first "qv:" argument is
// delivered as typed; without one the window only comes forward.
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

// The first argument (program path included) that begins with "qv:".
std::optional<std::string> first_deep_link_argument(const std::vector<std::string>& args);

// Listener of "deep-link://new-url": a JSON array of URLs, each delivered in
// order; a payload that is not such an array is dropped whole.
void on_deep_link_urls(shell::App& app, const std::string& payload);

// The URLs of a "deep-link://new-url" payload, or nothing when it is not a
// JSON array of URL texts.
std::optional<std::vector<std::string>> deep_link_urls(const std::string& payload);

// The window labelled "main" when it exists with its webview.
GtkWindow* main_window(shell::App& app);

// The setup step: subscribes to new URLs and delivers the first launch URL.
void setup_deep_links(shell::App& app);

// qv_take_pending_deep_link: the pending link as a JSON string, or null; the
// slot is empty afterwards.
shell::Outcome qv_take_pending_deep_link(PendingDeepLinks& pending);
