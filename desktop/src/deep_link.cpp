/*
 * Takes links from a second start, from the desktop's URL event and from launch, and passes them
 * all through deliver_deep_link, which asks for the window, fills the one-link slot and then emits
 * the event. The page empties the slot through qv_take_pending_deep_link. The slot's mutex is the
 * only lock, held just for the store and the swap.
 */
#include "deep_link.h"

#include <glib.h>

#include "shell/app.h"
#include "shell/services/deep_link.h"

namespace {

// Window calls must happen on the main loop; a delivery may come from any thread.
void bring_forward(shell::App& app) {
    // Runs the callback at once if this thread can own the default main context, otherwise queues
    // it, so `app` must outlive the queued call.
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            if (GtkWindow* window = main_window(*static_cast<shell::App*>(data))) {
                gtk_window_deiconify(window);
                gtk_widget_show(GTK_WIDGET(window));
                gtk_window_present(window);
            }
            return G_SOURCE_REMOVE;
        },
        &app);
}

bool is_url(const std::string& text) {
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return false;
    g_uri_unref(uri);
    return true;
}

}  // namespace

GtkWindow* main_window(shell::App& app) {
    if (!app.main_window() || !app.main_view() || app.context().window.label != "main") return nullptr;
    return app.main_window();
}

void store_and_announce(PendingDeepLinks& pending, shell::EventEmitter& events, const std::string& url) {
    {
        // The lock ends before emit, so a listener that takes the link at once neither deadlocks
        // nor finds the slot still unfilled.
        std::lock_guard lock(pending.mutex);
        pending.url = url;
    }
    events.emit(kDeepLinkEvent, url);
}

void deliver_deep_link(shell::App& app, const std::string& url) {
    bring_forward(app);
    if (auto* pending = app.state().try_get<PendingDeepLinks>()) {
        store_and_announce(*pending, app, url);
    } else {
        app.emit(kDeepLinkEvent, url);
    }
}

std::optional<std::string> first_deep_link_argument(const std::vector<std::string>& args) {
    for (const auto& arg : args)
        if (arg.size() >= 3 && arg.compare(0, 3, "qv:") == 0) return arg;
    return std::nullopt;
}

void on_second_instance(shell::App& app, std::vector<std::string> args, std::string) {
    if (auto link = first_deep_link_argument(args)) {
        deliver_deep_link(app, *link);
    } else {
        bring_forward(app);
    }
}

std::optional<std::vector<std::string>> deep_link_urls(const std::string& payload) {
    // With exceptions off, malformed text gives a discarded value, which is no array and is
    // refused below.
    const shell::Json parsed = shell::Json::parse(payload, nullptr, false);
    if (!parsed.is_array()) return std::nullopt;
    std::vector<std::string> urls;
    for (const auto& item : parsed) {
        if (!item.is_string() || !is_url(item.get<std::string>())) return std::nullopt;
        urls.push_back(item.get<std::string>());
    }
    return urls;
}

void on_deep_link_urls(shell::App& app, const std::string& payload) {
    if (auto urls = deep_link_urls(payload))
        for (const auto& url : *urls) deliver_deep_link(app, url);
}

void setup_deep_links(shell::App& app) {
    auto* links = app.service<shell::services::DeepLink>();
    if (!links) return;
    // Listening starts before current() is read, so a URL arriving between the two calls is not
    // missed.
    links->listen(on_deep_link_urls);
    if (auto urls = links->current(); urls && !urls->empty()) deliver_deep_link(app, urls->front());
}

shell::Outcome qv_take_pending_deep_link(PendingDeepLinks& pending) {
    std::optional<std::string> url;
    {
        std::lock_guard lock(pending.mutex);
        // Swapping under the lock means two concurrent takes cannot both return the same link.
        url.swap(pending.url);
    }
    return shell::Outcome::success(url ? shell::Json(*url) : shell::Json(nullptr));
}
