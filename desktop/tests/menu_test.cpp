// The application menu: the default Edit, Window and Help with History
// between Edit and Window, and the History items' scripts.
#include <gtest/gtest.h>

#include "menu.h"
#include "shell/menu.h"

namespace {

// Flattens one level of a menu into its labels, with "---" for a separator, so that order and
// grouping can be compared in one expression. Submenus are not descended into.
std::vector<std::string> texts(const std::vector<shell::MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.kind == shell::MenuItem::Kind::Separator ? "---" : item.text);
    return out;
}

TEST(AppMenu, PutsHistoryBetweenEditAndWindow) {
    // The result is a variant, so the alternative is checked before `std::get`, which throws on
    // any other.
    const auto built = with_history_menu(shell::default_menu());
    ASSERT_TRUE(std::holds_alternative<shell::Menu>(built));
    const auto& menu = std::get<shell::Menu>(built);
    EXPECT_EQ(texts(menu.items), (std::vector<std::string>{"Edit", "History", "Window", "Help"}));
    // The labels keep their `&` mnemonic marks; turning them into the toolkit's form is a separate
    // step, tested at the end.
    EXPECT_EQ(texts(menu.items[0].items),
              (std::vector<std::string>{"Undo", "Redo", "---", "Cu&t", "&Copy", "&Paste", "Select &All"}));
    EXPECT_EQ(texts(menu.items[2].items), (std::vector<std::string>{"&Minimize", "Ma&ximize", "C&lose Window"}));
    EXPECT_EQ(menu.items[2].id, shell::kWindowSubmenuId);
    EXPECT_EQ(menu.items[3].id, shell::kHelpSubmenuId);
    ASSERT_EQ(menu.items[3].items.size(), 1u);
    EXPECT_EQ(menu.items[3].items[0].id, "predefined:about");

    // History sits at index 1, which moves Window and Help to 2 and 3, the positions used above.
    const auto& history = menu.items[1];
    EXPECT_TRUE(history.enabled);
    ASSERT_EQ(history.items.size(), 2u);
    EXPECT_EQ(history.items[0].id, "qv-history-back");
    EXPECT_EQ(history.items[0].text, "Back");
    EXPECT_EQ(history.items[0].accelerator, "CmdOrCtrl+[");
    EXPECT_TRUE(history.items[0].enabled);
    EXPECT_EQ(history.items[1].id, "qv-history-forward");
    EXPECT_EQ(history.items[1].text, "Forward");
    EXPECT_EQ(history.items[1].accelerator, "CmdOrCtrl+]");
    EXPECT_EQ(history.items[1].kind, shell::MenuItem::Kind::Text);
}

TEST(AppMenu, WithoutAWindowSubmenuHistoryComesLast) {
    shell::Menu menu = shell::default_menu();
    // `index_of` gives the top-level position, used directly as an offset for the erase, so the
    // default menu has to contain the Window submenu.
    menu.items.erase(menu.items.begin() + shell::index_of(menu, shell::kWindowSubmenuId));
    const auto built = with_history_menu(menu);
    EXPECT_EQ(texts(std::get<shell::Menu>(built).items), (std::vector<std::string>{"Edit", "Help", "History"}));
}

TEST(AppMenu, OnlyTheHistoryItemsRunAScript) {
    // An id other than these two, the empty one included, gives no value rather than an empty
    // script, so a caller can tell that there is nothing to run.
    EXPECT_EQ(history_script("qv-history-back"), "history.back()");
    EXPECT_EQ(history_script("qv-history-forward"), "history.forward()");
    EXPECT_EQ(history_script("predefined:undo"), std::nullopt);
    EXPECT_EQ(history_script("predefined:about"), std::nullopt);
    EXPECT_EQ(history_script(""), std::nullopt);
}

TEST(MenuText, AcceleratorsAndMnemonicsInGtkTerms) {
    // Punctuation keys become key names and a single letter goes to lower case. In "CmdOrCtrl++"
    // the first plus separates and the second is the key itself. An unknown modifier such as Hyper
    // voids the whole accelerator instead of being dropped from it.
    const std::pair<const char*, const char*> accelerators[] = {
        {"CmdOrCtrl+[", "<Control>bracketleft"},
        {"CmdOrCtrl+]", "<Control>bracketright"},
        {"CmdOrCtrl+Shift+Z", "<Control><Shift>z"},
        {"Ctrl+Alt+Delete", "<Control><Alt>Delete"},
        {"CmdOrCtrl++", "<Control>plus"},
        {"F5", "F5"},
        {"", ""},
        {"Hyper+X", ""},
    };
    for (const auto& [given, expected] : accelerators) EXPECT_EQ(shell::gtk_accelerator(given), expected) << given;
    // GTK marks a mnemonic with an underscore, so a literal underscore has to be doubled, and `&&`
    // stands for one plain ampersand.
    EXPECT_EQ(shell::gtk_mnemonic("Cu&t"), "Cu_t");
    EXPECT_EQ(shell::gtk_mnemonic("Select &All"), "Select _All");
    EXPECT_EQ(shell::gtk_mnemonic("snake_case && more"), "snake__case & more");
}

}  // namespace
