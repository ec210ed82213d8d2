/*
 * Opens links from the page in the user's default program, if the settings enable it. A request
 * passes the enabled flag, the argument checks and the scheme check before it is handed to the
 * desktop. The launch is asynchronous, and its callback answers the request after the handler has
 * returned.
 */
#include "shell/services/shell.h"

#include <gio/gio.h>

#include "shell/app.h"

namespace shell::services {

std::string shell_open_refusal(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return "not a valid URL: " + url;
    const std::string scheme = g_uri_get_scheme(uri);
    // The host belongs to the parsed URI, so it is tested before the unref; the scheme is already
    // a copy.
    const char* host = g_uri_get_host(uri);
    const bool web = scheme == "http" || scheme == "https";
    const bool has_host = host && *host;
    g_uri_unref(uri);
    // A web link needs a host, while a mailto link has none.
    if ((web && has_host) || scheme == "mailto") return {};
    return "only http, https and mailto links may be opened: " + url;
}

void open_outside_link(const std::string& url, std::function<void(const std::string& error)> done) {
    // The C callback takes a single pointer, so the std::function travels in a heap object that
    // the callback frees.
    struct Job {
        std::function<void(const std::string&)> done;
    };
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) {
                job->done({});
            } else {
                job->done(error ? error->message : "no program");
                if (error) g_error_free(error);
            }
        },
        new Job{std::move(done)});
}

void Shell::start(App& app) {
    const auto& settings = app.context().service_settings;
    auto found = settings.find(name());
    // Without settings for this service, or without "open" in them, opening stays off.
    open_allowed_ = found != settings.end() && found->second.value("open", false) == true;
}

bool Shell::handle(const std::string& command, Invoke& invoke, const AclEntry&) {
    if (command != "open") return false;
    const Resolver& resolver = invoke.resolver;
    if (!open_allowed_) return resolver.reject("opening links is not enabled"), true;
    if (!invoke.args.is_object() || !invoke.args["path"].is_string())
        return resolver.reject("path must be the link to open"), true;
    if (invoke.args.contains("with") && !invoke.args["with"].is_null())
        return resolver.reject("opening with a named program is not supported"), true;
    const std::string url = invoke.args["path"].get<std::string>();
    // open_outside_link does not check the URL, so it must be checked here first.
    if (std::string refusal = shell_open_refusal(url); !refusal.empty()) return resolver.reject(refusal), true;

    open_outside_link(url, [resolver, url](const std::string& error) {
        if (error.empty()) resolver.resolve(nullptr);
        else resolver.reject("could not open " + url + ": " + error);
    });
    return true;
}

}  // namespace shell::services
