/*
 * Answers the page's request to show files or folders in the desktop's file manager. The handler
 * checks the whole list of paths before anything is shown, then asks the file manager over the
 * session bus to reveal the items. Without a bus, or when that call fails, the folder around the
 * first item is opened instead. One heap-allocated job carries the resolver through these steps,
 * and the step that ends the chain answers the request.
 */
#include "shell/services/opener.h"

#include <filesystem>
#include <vector>

#include <gio/gio.h>

#include "shell/app.h"

namespace shell::services {

namespace {

struct RevealJob {
    Resolver resolver;
    std::vector<std::string> paths;
};

// Without a file manager on the bus, the folder holding the first item opens
// (for a folder too: revealing shows the item where it lies).
void open_parent(std::unique_ptr<RevealJob> job) {
    std::filesystem::path item(job->paths.front());
    if (!item.has_filename()) item = item.parent_path();  // "/a/b/" names the folder b
    // For "/a/b/" the line above leaves "/a/b", so the folder opened here is "/a".
    const std::string folder = item.has_parent_path() ? item.parent_path().string() : item.string();
    GFile* file = g_file_new_for_path(folder.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    g_app_info_launch_default_for_uri_async(
        uri, nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            // Takes back the pointer given up by job.release() below, so the job is freed on both
            // outcomes.
            std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) {
                job->resolver.resolve(nullptr);
            } else {
                job->resolver.reject("could not show " + job->paths.front() + " in the file manager: " +
                                     (error ? error->message : "no file manager"));
                if (error) g_error_free(error);
            }
        },
        job.release());
    g_free(uri);
}

// A timeout, an error reply and a missing file manager all arrive as a null reply and lead to the
// fallback, so the error itself is not fetched.
void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply) {
        g_variant_unref(reply);
        job->resolver.resolve(nullptr);
        return;
    }
    open_parent(std::move(job));
}

}  // namespace

bool Opener::handle(const std::string& command, Invoke& invoke, const AclEntry&) {
    if (command != "reveal_item_in_dir") return false;
    const Resolver& resolver = invoke.resolver;
    const Json& list = invoke.args.is_object() ? invoke.args.value("paths", Json()) : Json();
    if (!list.is_array() || list.empty()) return resolver.reject("paths must list at least one path"), true;
    auto job = std::make_unique<RevealJob>(RevealJob{resolver, {}});
    for (const auto& item : list) {
        if (!item.is_string()) return resolver.reject("paths must list at least one path"), true;
        const std::string path = item.get<std::string>();
        // With an error code exists() does not throw; a path that cannot be examined counts as
        // missing.
        std::error_code error;
        if (!std::filesystem::path(path).is_absolute() || !std::filesystem::exists(path, error))
            return resolver.reject("no such file or folder: " + path), true;
        job->paths.push_back(path);
    }

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        open_parent(std::move(job));
        return true;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& path : job->paths) {
        GFile* file = g_file_new_for_path(path.c_str());
        char* uri = g_file_get_uri(file);
        g_variant_builder_add(&uris, "s", uri);
        g_free(uri);
        g_object_unref(file);
    }
    // The arguments are the URI list and a startup id. After 5000 ms without a reply the call
    // fails and on_show_items falls back.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items, job.release());
    g_object_unref(bus);
    return true;
}

}  // namespace shell::services
