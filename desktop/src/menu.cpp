/*
 * Places a History submenu in the default menu and turns clicks on its two items into history
 * calls in the page. The item ids tie the halves together: the ids given to the items also select
 * the script, and an event with another id is ignored.
 */
#include "menu.h"

#include "shell/app.h"

shell::MenuOrError with_history_menu(shell::Menu menu) {
    shell::MenuItem back = shell::text_item(kHistoryBackId, "Back", true, "CmdOrCtrl+[");
    shell::MenuItem forward = shell::text_item(kHistoryForwardId, "Forward", true, "CmdOrCtrl+]");
    shell::MenuItem history = shell::submenu("History", true, {std::move(back), std::move(forward)});
    const int window = shell::index_of(menu, shell::kWindowSubmenuId);
    // With Window at index 3, History takes index 3 and Window moves to 4.
    if (window >= 0) menu.items.insert(menu.items.begin() + window, std::move(history));
    else menu.items.push_back(std::move(history));
    return menu;
}

shell::MenuOrError build_app_menu(shell::App&) {
    return with_history_menu(shell::default_menu());
}

std::optional<std::string> history_script(const std::string& item_id) {
    if (item_id == kHistoryForwardId) return "history.forward()";
    if (item_id == kHistoryBackId) return "history.back()";
    return std::nullopt;
}

void on_history_menu_event(shell::App& app, const shell::MenuEvent& event) {
    const auto script = history_script(event.id);
    if (!script) return;
    // The one window is both the focused window and "main".
    WebKitWebView* view = app.main_view();
    if (!view) return;
    // The -1 means the script ends at its NUL; the null callback drops the result.
    webkit_web_view_evaluate_javascript(view, script->c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}
