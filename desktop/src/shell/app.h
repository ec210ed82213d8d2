// The application: a builder that collects platform services, managed state,
// URI schemes, the command handler and the setup step in the order they are
// given, and the running application around one GTK main loop.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/acl.h"
#include "shell/assets.h"
#include "shell/invoke.h"
#include "shell/menu.h"
#include "shell/scheme.h"
#include "shell/service.h"
#include "shell/state.h"
#include "shell/web_process_watch.h"

namespace shell {

class Bridge;
class App;

using MenuBuilder = MenuOrError (*)(App& app);
using MenuEventHandler = void (*)(App& app, const MenuEvent& event);

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;  // also the session-bus name of the single instance
    std::string short_name;
};

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";  // relative to the program's own origin
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    const unsigned char* icon_rgba = nullptr;  // square, 4 bytes a pixel
    int icon_size = 0;
};

// Everything the framework needs, fixed when the program is built.
struct Context {
    Identity identity;
    WindowConfig window;
    std::string policy;               // content-security policy of the program's pages
    Acl acl;                          // permissions of the platform-service commands
    std::map<std::string, Json> service_settings;  // by service name
    const AssetManifest* assets = nullptr;
    std::string asset_scheme = "quorvane";  // the program's own origin is <scheme>://localhost
    PlanRecovery plan_recovery;  // when the page stops answering; empty: reload where it was
};

class App final : public EventEmitter {
public:
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App() override;

    // Runs the event loop until the program ends; returns the exit status.
    int run(int argc, char** argv);

    StateStore& state() { return *state_; }
    const Context& context() const { return context_; }
    GtkWindow* main_window() const { return window_; }
    WebKitWebView* main_view() const { return view_; }
    GtkApplication* gtk_application() const { return gtk_app_; }
    std::string origin() const { return context_.asset_scheme + "://localhost"; }

    // Brings the main window to the front.
    void present_main_window();
    void quit();

    void emit(const std::string& event, const EventPayload& payload) override;

    template <class T>
    T* service() const {
        for (const auto& s : services_)
            if (auto* found = dynamic_cast<T*>(s.get())) return found;
        return nullptr;
    }

private:
    friend class Builder;
    App() = default;

    void start_services();
    void install_menu();
    void on_menu_item(const std::string& id);
    void connect_menu_keys();
    static gboolean on_unhandled_key(GtkWidget*, GdkEventKey* event, gpointer self);
    void create_main_window();
    void route(const std::string& command, Json args, Resolver resolver);
    static gint on_command_line(GApplication*, GApplicationCommandLine*, gpointer self);
    static void on_startup(GApplication*, gpointer self);

    Context context_;
    std::shared_ptr<StateStore> state_;
    std::vector<std::unique_ptr<Service>> services_;
    std::vector<std::pair<std::string, std::pair<SchemeHandler, SchemeOptions>>> schemes_;
    CommandHandler command_handler_ = nullptr;
    std::function<void(App&)> setup_;
    MenuBuilder menu_builder_ = nullptr;
    MenuEventHandler menu_handler_ = nullptr;
    struct MenuKey {
        guint keyval;
        GdkModifierType modifiers;
        std::string id;
    };
    std::vector<MenuKey> page_first_keys_;  // predefined items' keys, used when the page leaves them
    std::unique_ptr<AssetServer> assets_;
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<ThreadLanes> lanes_ = std::make_unique<ThreadLanes>();  // long commands, off the main thread
    GtkApplication* gtk_app_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool setup_done_ = false;
};

class Builder {
public:
    Builder();

    // Platform services start in the order they are added.
    Builder& plugin(std::unique_ptr<Service> service);
    // A second registration of the same type stops the program.
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        app_->state_->manage(std::move(value));
        return *this;
    }
    // A later handler of the same scheme name replaces an earlier one.
    Builder& register_uri_scheme(const std::string& name, SchemeHandler handler, SchemeOptions options);
    Builder& invoke_handler(CommandHandler handler);
    // Runs once when the event loop is ready, after the main window exists.
    Builder& setup(std::function<void(App&)> step);
    // The menu bar, built once when the application starts; a builder error
    // stops the program.
    Builder& menu(MenuBuilder builder);
    // Called for every chosen menu item, after the framework has carried out
    // a predefined item itself.
    Builder& on_menu_event(MenuEventHandler handler);

    std::unique_ptr<App> build(Context context);

private:
    std::unique_ptr<App> app_;
};

}  // namespace shell
