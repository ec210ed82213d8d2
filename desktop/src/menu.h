// The application menu: the framework's default menu with the program's own
// History submenu, whose Back and Forward step the page's history.
#pragma once

#include <optional>
#include <string>

#include "shell/menu.h"

namespace shell {
class App;
}

inline constexpr const char* kHistoryBackId = "qv-history-back";
inline constexpr const char* kHistoryForwardId = "qv-history-forward";

// Adds History before the Window submenu, or at the end without one.
shell::MenuOrError with_history_menu(shell::Menu menu);

shell::MenuOrError build_app_menu(shell::App& app);

// The script a menu item runs in the page, or nothing for items not ours.
std::optional<std::string> history_script(const std::string& item_id);

void on_history_menu_event(shell::App& app, const shell::MenuEvent& event);
