/*
 * Builds menu descriptions as plain values and translates their accelerator and mnemonic notation
 * into the forms GTK parses. The builders return filled MenuItem values, and default_menu nests
 * them into three top-level submenus, two of which carry fixed ids that index_of can find. The two
 * gtk_ functions are plain string conversions that touch no menu. The one piece of state that
 * changes between calls is the counter behind generated submenu ids.
 */
#include "shell/menu.h"

#include <algorithm>
#include <atomic>
#include <map>

#include <glib.h>

namespace shell {

MenuItem text_item(std::string id, std::string text, bool enabled, std::string accelerator) {
    MenuItem item;
    item.kind = MenuItem::Kind::Text;
    item.id = std::move(id);
    item.text = std::move(text);
    item.enabled = enabled;
    item.accelerator = std::move(accelerator);
    return item;
}

// An empty id gets a generated one, "__submenu_1", then "__submenu_2" and so on. The counter is
// shared by the whole process and atomic, so threads building menus at once still get distinct
// ids. A caller's own id leaves the counter alone.
MenuItem submenu(std::string text, bool enabled, std::vector<MenuItem> items, std::string id) {
    static std::atomic<int> next{1};
    MenuItem item;
    item.kind = MenuItem::Kind::Submenu;
    item.id = id.empty() ? "__submenu_" + std::to_string(next++) : std::move(id);
    item.text = std::move(text);
    item.enabled = enabled;
    item.items = std::move(items);
    return item;
}

MenuItem separator() {
    MenuItem item;
    item.kind = MenuItem::Kind::Separator;
    return item;
}

// The id is the name with a "predefined:" prefix, so "copy" gives "predefined:copy" with the text
// "&Copy". A name missing from the table is no error: it becomes its own text, with no
// accelerator.
MenuItem predefined(const std::string& what) {
    static const std::map<std::string, std::pair<const char*, const char*>> known = {
        {"undo", {"Undo", "CmdOrCtrl+Z"}},
        {"redo", {"Redo", "CmdOrCtrl+Shift+Z"}},
        {"cut", {"Cu&t", "CmdOrCtrl+X"}},
        {"copy", {"&Copy", "CmdOrCtrl+C"}},
        {"paste", {"&Paste", "CmdOrCtrl+V"}},
        {"select_all", {"Select &All", "CmdOrCtrl+A"}},
        {"minimize", {"&Minimize", ""}},
        {"maximize", {"Ma&ximize", ""}},
        {"close_window", {"C&lose Window", ""}},
        {"about", {"&About", ""}},
    };
    MenuItem item;
    item.kind = MenuItem::Kind::Predefined;
    item.id = "predefined:" + what;
    auto found = known.find(what);
    item.text = found == known.end() ? what : found->second.first;
    item.accelerator = found == known.end() ? "" : found->second.second;
    return item;
}

Menu default_menu() {
    Menu menu;
    menu.items.push_back(submenu("Edit", true,
                                 {predefined("undo"), predefined("redo"), separator(), predefined("cut"),
                                  predefined("copy"), predefined("paste"), predefined("select_all")}));
    // Window and Help take constant ids so they can be found again later; Edit gets a generated id
    // that differs on each call.
    menu.items.push_back(submenu("Window", true,
                                 {predefined("minimize"), predefined("maximize"), predefined("close_window")},
                                 kWindowSubmenuId));
    menu.items.push_back(submenu("Help", true, {predefined("about")}, kHelpSubmenuId));
    return menu;
}

// Items nested inside submenus are not searched.
int index_of(const Menu& menu, const std::string& id) {
    for (size_t i = 0; i < menu.items.size(); ++i)
        if (menu.items[i].id == id) return static_cast<int>(i);
    return -1;
}

// Reads modifiers from the left, appending each one's GTK form to `out`, until the last piece,
// which is the key. "CmdOrCtrl+Shift+Z" gives "<Control>", then "<Shift>", then "z".
std::string gtk_accelerator(const std::string& accelerator) {
    static const std::map<std::string, std::string> modifiers = {
        {"cmdorctrl", "<Control>"}, {"commandorcontrol", "<Control>"}, {"ctrl", "<Control>"},
        {"control", "<Control>"},   {"shift", "<Shift>"},              {"alt", "<Alt>"},
        {"option", "<Alt>"},        {"super", "<Super>"},              {"meta", "<Super>"},
    };
    static const std::map<std::string, std::string> keys = {
        {"[", "bracketleft"}, {"]", "bracketright"}, {",", "comma"}, {".", "period"}, {"/", "slash"},
        {";", "semicolon"},   {"'", "apostrophe"},   {"-", "minus"}, {"=", "equal"},  {"`", "grave"},
        {"\\", "backslash"},  {"space", "space"},    {"plus", "plus"}, {"+", "plus"},
    };
    if (accelerator.empty()) return {};
    std::string out;
    size_t start = 0;
    while (true) {
        // The key itself may be "+", so only split on a "+" that has text after it.
        size_t plus = accelerator.find('+', start);
        // A "+" right where a piece starts is the key, not a divider. In "Ctrl++" the second piece
        // starts at 5 and so does the "+" found; the search from 6 finds nothing, so the key is
        // "+" and the result "<Control>plus".
        if (plus == start) plus = accelerator.find('+', start + 1);
        if (plus == std::string::npos || plus + 1 >= accelerator.size()) {
            std::string key = accelerator.substr(start);
            if (key.empty()) return {};
            std::string lower = key;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
            // Punctuation needs its GTK key name. Other single characters are lowered, while
            // longer names such as "F5" keep their case, because GTK key names are case-sensitive.
            if (auto found = keys.find(lower); found != keys.end()) key = found->second;
            else if (key.size() == 1) key = std::string(1, static_cast<char>(g_ascii_tolower(key[0])));
            return out + key;
        }
        std::string part = accelerator.substr(start, plus - start);
        std::transform(part.begin(), part.end(), part.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
        auto found = modifiers.find(part);
        // One unknown modifier voids the whole accelerator, rather than binding a shorter one
        // nobody asked for.
        if (found == modifiers.end()) return {};
        out += found->second;
        start = plus + 1;
    }
}

// "&&" stands for a literal "&", and the extra ++i steps over its second half. "A && b_c" becomes
// "A & b__c"; without the doubling GTK would take the "_" for a mnemonic mark.
std::string gtk_mnemonic(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') out += "__";
        else if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') out += '&', ++i;
        else if (text[i] == '&') out += '_';
        else out += text[i];
    }
    return out;
}

}  // namespace shell
