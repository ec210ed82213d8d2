/*
 * Builds the access list that decides which plugin commands the main window may call. A fixed
 * table of services and command names is expanded into one entry per pair, and the HTTP entries
 * also carry the URL patterns for the given domain. A command missing from the table gets no
 * entry, so its lookup fails and App::route refuses it.
 */
#include "permissions.h"

#include <utility>

namespace {

// One row of the table; the pointers refer to string literals, so nothing needs freeing.
struct ServiceCommands {
    const char* service;
    std::vector<const char*> commands;
};

// Everything the page may call; the deep-link service is deliberately absent:
// links reach the page only through the program's own event and command.
const std::vector<ServiceCommands>& allowed_commands() {
    // Built on the first call and shared afterwards, so the returned reference stays valid. Lookup
    // compares whole strings, so spelling must be exact, and a new command works only once it is
    // listed here and a service handles it.
    static const std::vector<ServiceCommands> table = {
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                 "supports_multiple_windows", "version", "shell_version"}},
        {"dialog", {"open"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                  "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                  "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                  "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
        {"opener", {"reveal_item_in_dir"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"}},
        {"process", {"exit", "restart"}},
        {"resources", {"close"}},
        {"shell", {"open"}},
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                  "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                  "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                    "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier",
                    "start_dragging", "theme", "title"}},
    };
    return table;
}

}  // namespace

// The bare domain needs its own pattern because "*." demands a dot: for example.com the first
// pattern covers the host api.example.com but not example.com itself. The loopback patterns
// require an explicit port.
std::vector<std::string> http_url_scope(const std::string& service_domain) {
    return {
        "https://*." + service_domain + "/*",
        "https://" + service_domain + "/*",
        "http://localhost:*/*",
        "http://127.0.0.1:*/*",
    };
}

std::vector<shell::AclEntry> permission_entries(const std::string& service_domain) {
    std::vector<shell::AclEntry> entries;
    for (const auto& [service, commands] : allowed_commands()) {
        for (const char* command : commands) {
            shell::AclEntry entry;
            // "dialog" and "open" become "plugin:dialog|open", the form that App::route looks up
            // whole and then splits at the bar.
            entry.command = std::string("plugin:") + service + "|" + command;
            entry.window = "main";
            entry.local_only = true;
            // Wrapped in a string so that the comparison is of text, not of addresses. Other
            // services keep an empty scope.
            if (std::string(service) == "http") entry.url_scope = http_url_scope(service_domain);
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

shell::Acl permission_table() {
    return shell::Acl(permission_entries(QV_SERVICE_DOMAIN));
}
