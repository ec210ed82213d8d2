/*
 * Assembles the application from a builder, runs it under GTK and routes the page's commands. The
 * builder fills an App and build() wires its asset server and bridge; run() then enters the main
 * loop, whose startup signal starts the services and installs the menu and whose command-line
 * signal creates the window. Commands from the bridge pass through route(), which checks plugin
 * commands against the access list before a service sees them. Menu clicks and keys the page left
 * unhandled meet in on_menu_item().
 */
#include "shell/app.h"

#include <glib-unix.h>

#include <map>
#include <tuple>

#include "shell/bridge.h"
#include "shell/downloads.h"
#include "shell/fatal.h"
#include "shell/services/single_instance.h"
#include "shell/window.h"

namespace shell {

// The App exists from the start so that each builder step can write into it. build() moves it out,
// so a Builder serves for one App.
Builder::Builder() : app_(new App()) {
    app_->state_ = std::make_shared<StateStore>();
}

Builder& Builder::plugin(std::unique_ptr<Service> service) {
    app_->services_.push_back(std::move(service));
    return *this;
}

Builder& Builder::register_uri_scheme(const std::string& name, SchemeHandler handler, SchemeOptions options) {
    auto& schemes = app_->schemes_;
    // A scheme registered twice keeps the later handler.
    std::erase_if(schemes, [&](const auto& entry) { return entry.first == name; });
    schemes.emplace_back(name, std::make_pair(std::move(handler), options));
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    app_->command_handler_ = handler;
    return *this;
}

Builder& Builder::setup(std::function<void(App&)> step) {
    app_->setup_ = std::move(step);
    return *this;
}

Builder& Builder::menu(MenuBuilder builder) {
    app_->menu_builder_ = builder;
    return *this;
}

Builder& Builder::on_menu_event(MenuEventHandler handler) {
    app_->menu_handler_ = handler;
    return *this;
}

std::unique_ptr<App> Builder::build(Context context) {
    if (!context.assets) fatal("error while running application: no embedded assets");
    // Stored first, because the asset server and the bridge are built from the App's own context.
    app_->context_ = std::move(context);
    App& app = *app_;
    app.assets_ = std::make_unique<AssetServer>(*app.context_.assets, app.context_.policy);
    // The lambda refers to the App itself, not to the owning pointer, so it stays valid when that
    // pointer moves to the caller.
    app.bridge_ = std::make_unique<Bridge>(app.origin(), [&app](const std::string& command, Json args, Resolver resolver) {
        app.route(command, std::move(args), std::move(resolver));
    });
    return std::move(app_);
}

App::~App() {
    // Commands still running finish before the state they use goes.
    lanes_.reset();
    if (gtk_app_) g_object_unref(gtk_app_);
}

// Answers one command of the page: "plugin:dialog|open" goes to the service "dialog" as "open",
// while a name without the prefix goes to the program's command handler.
void App::route(const std::string& command, Json args, Resolver resolver) {
    // The resolver is passed without a move because the refusals below still use it.
    Invoke invoke{command, std::move(args), resolver, *state_, *this, lanes_.get()};
    const std::string plugin_prefix = "plugin:";
    if (command.rfind(plugin_prefix, 0) == 0) {
        const std::string rest = command.substr(plugin_prefix.size());
        const auto bar = rest.find('|');
        // The full name is checked before a service is asked; a name without a bar is refused in
        // the same way.
        const AclEntry* permission = context_.acl.find(command, context_.window.label, true);
        if (!permission || bar == std::string::npos) {
            resolver.reject(acl_refusal(command));
            return;
        }
        const std::string service_name = rest.substr(0, bar);
        // A service that returns false lets the search go on. If none takes the command it is
        // rejected, so the page's call still gets an answer.
        for (const auto& service : services_)
            if (service->name() == service_name && service->handle(rest.substr(bar + 1), invoke, *permission)) return;
        resolver.reject("Command " + command + " not found");
        return;
    }
    if (!command_handler_ || !command_handler_(invoke)) resolver.reject("Command " + command + " not found");
}

void App::emit(const std::string& event, const EventPayload& payload) {
    if (bridge_) bridge_->emit(event, payload);
}

void App::present_main_window() {
    if (window_) gtk_window_present(window_);
}

void App::quit() {
    if (gtk_app_) g_application_quit(G_APPLICATION(gtk_app_));
}

void App::start_services() {
    // Services start in the order in which they were added.
    for (const auto& service : services_) service->start(*this);
}

void App::create_main_window() {
    web_context_ = create_web_context(context_);
    // Schemes and downloads are attached to the web context before the view exists, so that no
    // page load can run ahead of them.
    for (const auto& [name, entry] : schemes_) register_scheme(web_context_, name, entry.first, entry.second);
    // The handler keeps this bare pointer, so the asset server must stay in place while the web
    // context can serve requests.
    AssetServer* assets = assets_.get();
    register_scheme(
        web_context_, context_.asset_scheme,
        [assets](const SchemeRequest& request) { return assets->serve(uri_path(request.uri)); },
        SchemeOptions{.secure = true, .cors_enabled = true, .asynchronous = false});
    handle_downloads(web_context_, *this);
    auto created = create_window(gtk_app_, web_context_, context_, *bridge_, origin());
    window_ = created.window;
    view_ = created.view;
}

namespace {

constexpr const char* kMenuAction = "menu";

// Gathers the shortcuts of predefined items at every submenu depth, for on_unhandled_key to match
// later.
void collect_page_first_keys(const std::vector<MenuItem>& items, std::vector<std::tuple<guint, GdkModifierType, std::string>>& out) {
    for (const auto& item : items) {
        if (item.kind == MenuItem::Kind::Submenu) collect_page_first_keys(item.items, out);
        if (item.kind != MenuItem::Kind::Predefined || item.accelerator.empty()) continue;
        guint key = 0;
        GdkModifierType modifiers{};
        gtk_accelerator_parse(gtk_accelerator(item.accelerator).c_str(), &key, &modifiers);
        // A shortcut that cannot be parsed leaves the key at 0 and is passed over.
        if (key) out.emplace_back(key, modifiers, item.id);
    }
}

// Turns items into a GMenu, calling itself for submenus. GMenu has no separator item, so entries
// collect in a section that a separator closes, and GTK draws the line between sections. The
// caller owns the returned model.
GMenuModel* realise_menu(const std::vector<MenuItem>& items, GtkApplication* app) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    auto flush = [&] {
        // Empty sections are dropped, so leading, trailing or doubled separators add nothing: A,
        // separator, separator, B gives two sections.
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
    };
    for (const auto& item : items) {
        const std::string label = gtk_mnemonic(item.text);
        switch (item.kind) {
        case MenuItem::Kind::Separator:
            flush();
            break;
        case MenuItem::Kind::Submenu: {
            GMenuModel* child = realise_menu(item.items, app);
            g_menu_append_submenu(section, label.c_str(), child);
            // The parent menu holds its own reference to the child.
            g_object_unref(child);
            break;
        }
        case MenuItem::Kind::Text:
        case MenuItem::Kind::Predefined: {
            GMenuItem* entry = g_menu_item_new(label.c_str(), nullptr);
            // Entries share one action and differ by its target, the item id. install_menu adds no
            // action called "menu-disabled", so GTK greys out the entries that point to it.
            g_menu_item_set_action_and_target_value(entry, item.enabled ? "app.menu" : "app.menu-disabled",
                                                    g_variant_new_string(item.id.c_str()));
            // Predefined items get no accelerator at all (GTK would bind even
            // a displayed one): Ctrl+Z, Ctrl+C and the rest stay with the page.
            const std::string accel = gtk_accelerator(item.accelerator);
            if (!accel.empty() && item.kind == MenuItem::Kind::Text && item.enabled) {
                // The shortcut is bound to the action together with its target, such as
                // app.menu::qv-history-back; the action name alone would not say which item to
                // run.
                gchar* detailed = g_action_print_detailed_name("app.menu", g_variant_new_string(item.id.c_str()));
                const char* accels[] = {accel.c_str(), nullptr};
                gtk_application_set_accels_for_action(app, detailed, accels);
                g_free(detailed);
            }
            g_menu_append_item(section, entry);
            g_object_unref(entry);
            break;
        }
        }
    }
    // The last group has no separator after it, so it is added here. flush leaves a fresh empty
    // section behind, which is released next.
    flush();
    g_object_unref(section);
    return G_MENU_MODEL(menu);
}

}  // namespace

void App::install_menu() {
    if (!menu_builder_) return;
    MenuOrError built = menu_builder_(*this);
    if (auto* error = std::get_if<std::string>(&built)) fatal("error while running application: " + *error);
    // The action's string parameter is the item id, so one handler serves the whole menu.
    GSimpleAction* action = g_simple_action_new(kMenuAction, G_VARIANT_TYPE_STRING);
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer self) {
                         static_cast<App*>(self)->on_menu_item(g_variant_get_string(parameter, nullptr));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(gtk_app_), G_ACTION(action));
    g_object_unref(action);
    std::vector<std::tuple<guint, GdkModifierType, std::string>> keys;
    collect_page_first_keys(std::get<Menu>(built).items, keys);
    // Filled during startup, before connect_menu_keys checks whether there is a key to listen for.
    for (auto& [key, modifiers, id] : keys) page_first_keys_.push_back({key, modifiers, id});
    GMenuModel* model = realise_menu(std::get<Menu>(built).items, gtk_app_);
    gtk_application_set_menubar(gtk_app_, model);
    g_object_unref(model);
}

// The page sees Ctrl+Z and the other edit keys first (an editor keeps its own
// undo history); WebKit hands back the keys the page did not handle, and only
// those run the Edit item.
void App::connect_menu_keys() {
    if (view_ && !page_first_keys_.empty())
        g_signal_connect_after(view_, "key-press-event", G_CALLBACK(&App::on_unhandled_key), this);
}

gboolean App::on_unhandled_key(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* app = static_cast<App*>(self);
    // With Shift held, Z arrives as an upper-case key value; lowering it lets Ctrl+Shift+Z match
    // its stored key, while Shift still counts as a modifier.
    const guint key = gdk_keyval_to_lower(event->keyval);
    // The mask removes Caps Lock and Num Lock, which would otherwise spoil the exact comparison.
    const auto modifiers = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
    for (const auto& entry : app->page_first_keys_) {
        if (entry.keyval != key || entry.modifiers != modifiers) continue;
        app->on_menu_item(entry.id);
        return TRUE;
    }
    return FALSE;
}

// Performs the built-in action of a "predefined:" id and then passes the id on. Actions on the
// view or window are skipped while it does not exist.
void App::on_menu_item(const std::string& id) {
    const std::string prefix = "predefined:";
    if (id.rfind(prefix, 0) == 0) {
        const std::string what = id.substr(prefix.size());
        static const std::map<std::string, const char*> editing = {
            {"undo", WEBKIT_EDITING_COMMAND_UNDO}, {"redo", WEBKIT_EDITING_COMMAND_REDO},
            {"cut", WEBKIT_EDITING_COMMAND_CUT},   {"copy", WEBKIT_EDITING_COMMAND_COPY},
            {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
        };
        if (auto found = editing.find(what); found != editing.end()) {
            if (view_) webkit_web_view_execute_editing_command(view_, found->second);
        } else if (what == "minimize") {
            if (window_) gtk_window_iconify(window_);
        } else if (what == "maximize") {
            if (window_) gtk_window_is_maximized(window_) ? gtk_window_unmaximize(window_) : gtk_window_maximize(window_);
        } else if (what == "close_window") {
            if (window_) gtk_window_close(window_);
        } else if (what == "about") {
            // The icon the desktop entry installed, else the window's own:
            // without a logo GTK shows its missing-image icon.
            GdkPixbuf* logo = gtk_icon_theme_load_icon(gtk_icon_theme_get_default(),
                                                       context_.identity.short_name.c_str(), 128,
                                                       GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
            if (!logo && window_ && gtk_window_get_icon(window_))
                logo = GDK_PIXBUF(g_object_ref(gtk_window_get_icon(window_)));
            gtk_show_about_dialog(window_, "program-name", context_.identity.product_name.c_str(), "version",
                                  context_.identity.version.c_str(), "logo", logo, nullptr);
            // Both sources leave one reference to release: the theme returns a new one, and the
            // window's icon was given an extra one above.
            if (logo) g_object_unref(logo);
        }
    }
    // Predefined ids arrive here too, so the handler has to ignore ids it does not know.
    if (menu_handler_) menu_handler_(*this, MenuEvent{id});
}

// GApplication emits startup once in the primary process, before its first command line. Services
// go first, so the menu builder runs after they have started.
void App::on_startup(GApplication*, gpointer self) {
    static_cast<App*>(self)->start_services();
    static_cast<App*>(self)->install_menu();
}

gint App::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
    auto* app = static_cast<App*>(self);
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    // Copied into strings before the array is freed.
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);

    // A remote command line comes from a later launch that GApplication forwarded here. The
    // single-instance service gets its arguments and the existing window comes to the front; no
    // second window is made.
    if (g_application_command_line_get_is_remote(command_line)) {
        if (auto* single = app->service<services::SingleInstance>()) single->second_instance(*app, args, cwd ? cwd : "");
        app->present_main_window();
        return 0;
    }
    if (!app->window_) {
        // The view must exist before the key handler can attach to it, and setup runs last so that
        // it finds the window in place.
        app->create_main_window();
        app->connect_menu_keys();
        if (app->setup_ && !app->setup_done_) {
            // Set before the call, so setup cannot be entered again while it is still running.
            app->setup_done_ = true;
            app->setup_(*app);
        }
    }
    return 0;
}

int App::run(int argc, char** argv) {
    // The presence of the service decides the mode: without it, the non-unique flag makes each
    // launch run on its own instead of being forwarded.
    const bool unique = service<services::SingleInstance>() != nullptr;
    auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                (unique ? 0 : G_APPLICATION_NON_UNIQUE));
    gtk_app_ = gtk_application_new(context_.identity.identifier.c_str(), flags);
    // Connected before g_application_run, which emits both signals. The handlers receive this App
    // as a bare pointer, so it must outlive the run.
    g_signal_connect(gtk_app_, "startup", G_CALLBACK(&App::on_startup), this);
    g_signal_connect(gtk_app_, "command-line", G_CALLBACK(&App::on_command_line), this);
    // A plain TERM ends the loop like closing the window, not with status 143.
    g_unix_signal_add(SIGTERM, [](gpointer data) -> gboolean {
        g_application_quit(G_APPLICATION(data));
        return G_SOURCE_REMOVE;
    }, gtk_app_);
    return g_application_run(G_APPLICATION(gtk_app_), argc, argv);
}

}  // namespace shell
