/*
 * Picks URLs with one of the configured schemes out of command lines and keeps the latest for the
 * page to ask for. start reads the schemes from the settings, and configure then scans the launch
 * arguments. second_instance takes the arguments of a later start, replaces the current URL and
 * announces it to the listeners. mutex_ guards the schemes, the current URLs and the listener
 * list, and is released before listeners are called.
 */
#include "shell/services/deep_link.h"

#include <glib.h>

#include "shell/app.h"

namespace shell::services {

// Returns GLib's rebuilt form of the URL, not the text as given: "APP:x" comes back as "app:x".
// Schemes in the list match in either case.
std::optional<std::string> scheme_url(const std::vector<std::string>& schemes, const std::string& text) {
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return std::nullopt;
    std::optional<std::string> url;
    const std::string scheme = g_uri_get_scheme(uri);  // GUri keeps schemes in lower case
    for (const auto& allowed : schemes) {
        if (g_ascii_strcasecmp(allowed.c_str(), scheme.c_str()) != 0) continue;
        char* normalised = g_uri_to_string(uri);
        url = normalised;
        g_free(normalised);
        break;
    }
    g_uri_unref(uri);
    return url;
}

std::optional<std::string> launch_url(const std::vector<std::string>& schemes, const std::string& text) {
    if (auto url = scheme_url(schemes, text)) return url;
    // Not a URL the parser accepts (a malformed escape such as "%zz"): the
    // text as typed when it starts with one of our schemes, as a later start
    // delivers it.
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    const std::string scheme = text.substr(0, colon);
    // Tests the scheme's syntax alone: ":x" completes it to a minimal URI, so a bad escape later
    // in the text has no say. For "app:%zz" the text tested is "app:x".
    if (!g_uri_is_valid((scheme + ":x").c_str(), G_URI_FLAGS_NONE, nullptr)) return std::nullopt;
    for (const auto& allowed : schemes)
        if (g_ascii_strcasecmp(allowed.c_str(), scheme.c_str()) == 0) return text;
    return std::nullopt;
}

DeepLink::DeepLink(std::vector<std::string> launch_args) : launch_args_(std::move(launch_args)) {}

void DeepLink::start(App& app) {
    std::vector<std::string> schemes;
    const auto& settings = app.context().service_settings;
    // Without settings for this service the list stays empty, and no argument can match.
    if (auto found = settings.find(name()); found != settings.end()) {
        const Json& list = found->second.value("desktop", Json::object()).value("schemes", Json::array());
        for (const auto& scheme : list)
            if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
    }
    configure(std::move(schemes));
}

void DeepLink::configure(std::vector<std::string> schemes) {
    std::lock_guard lock(mutex_);
    schemes_ = std::move(schemes);
    std::vector<std::string> urls;
    // Argument 0 is the program itself.
    for (size_t i = 1; i < launch_args_.size(); ++i)
        if (auto url = launch_url(schemes_, launch_args_[i])) urls.push_back(*url);
    // No URL is stored as nullopt, not as an empty list, so get_current answers null.
    current_ = urls.empty() ? std::nullopt : std::optional(urls);
}

void DeepLink::listen(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(listener);
}

std::optional<std::vector<std::string>> DeepLink::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void DeepLink::second_instance(App& app, const std::vector<std::string>& args) {
    std::optional<std::string> url;
    {
        std::lock_guard lock(mutex_);
        // Only a start with exactly one argument after the program name counts as a link.
        if (schemes_.empty() || args.size() != 2) return;
        url = scheme_url(schemes_, args[1]);
        if (!url) return;
        current_ = std::vector<std::string>{*url};
    }
    // announce locks mutex_ itself, so it is called after the scope above has released it.
    announce(app, {*url});
}

void DeepLink::announce(App& app, const std::vector<std::string>& urls) {
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        // Calling from a copy lets a listener use listen or current without meeting a lock held
        // here.
        listeners = listeners_;
    }
    const std::string payload = Json(urls).dump();
    for (Listener listener : listeners) listener(app, payload);
}

bool DeepLink::handle(const std::string& command, Invoke& invoke, const AclEntry&) {
    if (command == "get_current") {
        auto urls = current();
        invoke.resolver.resolve(urls ? Json(*urls) : Json(nullptr));
        return true;
    }
    if (command == "register" || command == "unregister" || command == "is_registered") {
        invoke.resolver.reject("scheme registration is done by the installed package's .desktop file on Linux");
        return true;
    }
    return false;
}

}  // namespace shell::services
