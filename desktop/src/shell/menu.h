// The application menu as plain data: text items with ids and accelerators,
// submenus, separators, and the platform's predefined items, which the
// framework carries out itself. Realised as a GTK menu bar by the App.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace shell {

struct Identity;

struct MenuItem {
    enum class Kind { Text, Submenu, Separator, Predefined };
    Kind kind = Kind::Text;
    std::string id;
    std::string text;         // "&" marks the mnemonic letter
    bool enabled = true;
    std::string accelerator;  // "CmdOrCtrl+[" style; bound for text items, left to the page for predefined ones
    std::vector<MenuItem> items;
};

struct Menu {
    std::vector<MenuItem> items;
};

using MenuOrError = std::variant<Menu, std::string>;

struct MenuEvent {
    std::string id;
};

inline constexpr const char* kWindowSubmenuId = "__window_submenu";
inline constexpr const char* kHelpSubmenuId = "__help_submenu";

MenuItem text_item(std::string id, std::string text, bool enabled, std::string accelerator);
MenuItem submenu(std::string text, bool enabled, std::vector<MenuItem> items, std::string id = {});
MenuItem separator();
// One of: undo, redo, cut, copy, paste, select_all, minimize, maximize, close_window, about.
MenuItem predefined(const std::string& what);

// Edit, Window and Help with the platform's items.
Menu default_menu();

// Index of the first top-level item with `id`, or -1.
int index_of(const Menu& menu, const std::string& id);

// "CmdOrCtrl+Shift+[" -> "<Control><Shift>bracketleft"; empty when it cannot be read.
std::string gtk_accelerator(const std::string& accelerator);
// "Cu&t" -> "Cu_t", with literal underscores doubled.
std::string gtk_mnemonic(const std::string& text);

}  // namespace shell
