/*
 * Answers the page's window commands by querying or steering the application's GTK main window.
 * Control runs down one chain of command names: a match resolves or rejects the invoke and returns
 * true, while an unknown name returns false with the invoke unanswered. The window is looked up
 * anew on each call through the pointer that start() stores, so start() has to run first. Sizes
 * and positions go out as GTK's logical values times the window's scale factor.
 */
#include "shell/services/window.h"

#include <set>

#include <gtk/gtk.h>

#include "shell/app.h"

namespace shell::services {

namespace {

Json size_of(int width, int height) { return {{"width", width}, {"height", height}}; }
Json position_of(int x, int y) { return {{"x", x}, {"y", y}}; }

// A window that is not realized has no GdkWindow yet, and the answer is then false. The state is a
// bit set, so several flags can hold at once, such as maximised and fullscreen.
bool is_state(GtkWindow* window, GdkWindowState flag) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk && (gdk_window_get_state(gdk) & flag) != 0;
}

}  // namespace

bool Window::handle(const std::string& command, Invoke& invoke, const AclEntry&) {
    const Resolver& resolver = invoke.resolver;
    static const std::set<std::string> elsewhere = {"activity_name", "scene_identifier"};
    // Checked before the window lookup, so these names get this text even without a window. The
    // comma operator rejects first and then returns true, which marks the command as handled.
    if (elsewhere.count(command)) return resolver.reject("window " + command + " is not available on Linux"), true;
    GtkWindow* window = app_ ? app_->main_window() : nullptr;
    if (!window) return resolver.reject("the main window does not exist"), true;
    GtkWidget* widget = GTK_WIDGET(window);
    // A whole number in GTK 3: at scale 2, a logical 800x600 is reported as 1600x1200.
    const int scale = gtk_widget_get_scale_factor(widget);

    if (command == "start_dragging") {
        GdkDisplay* display = gtk_widget_get_display(widget);
        // The command brings no button event with it, so the pointer's root coordinates are asked
        // for here, and the drag is started as if by button 1 at the current time.
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
        resolver.resolve(nullptr);
    } else if (command == "internal_toggle_maximize") {
        // A window of fixed size is left as it is, and the command still resolves.
        if (gtk_window_get_resizable(window)) {
            if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
            else gtk_window_maximize(window);
        }
        resolver.resolve(nullptr);
    } else if (command == "title") {
        const char* title = gtk_window_get_title(window);
        resolver.resolve(title ? title : "");
    } else if (command == "get_all_windows") {
        resolver.resolve(Json::array({app_->context().window.label}));
    } else if (command == "is_maximized") {
        resolver.resolve(static_cast<bool>(gtk_window_is_maximized(window)));
    } else if (command == "is_minimized") {
        resolver.resolve(is_state(window, GDK_WINDOW_STATE_ICONIFIED));
    } else if (command == "is_fullscreen") {
        resolver.resolve(is_state(window, GDK_WINDOW_STATE_FULLSCREEN));
    } else if (command == "is_focused") {
        resolver.resolve(static_cast<bool>(gtk_window_is_active(window)));
    } else if (command == "is_visible") {
        resolver.resolve(static_cast<bool>(gtk_widget_get_visible(widget)));
    } else if (command == "is_decorated") {
        resolver.resolve(static_cast<bool>(gtk_window_get_decorated(window)));
    } else if (command == "is_resizable" || command == "is_maximizable") {
        resolver.resolve(static_cast<bool>(gtk_window_get_resizable(window)));
    } else if (command == "is_minimizable" || command == "is_closable" || command == "is_enabled") {
        resolver.resolve(true);
    } else if (command == "is_always_on_top") {
        resolver.resolve(false);
    } else if (command == "scale_factor") {
        resolver.resolve(static_cast<double>(scale));
    } else if (command == "inner_size") {
        // The child's allocation leaves out a title bar drawn by GTK; an empty window falls back
        // to its own allocation.
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        GtkAllocation a{};
        gtk_widget_get_allocation(child ? child : widget, &a);
        resolver.resolve(size_of(a.width * scale, a.height * scale));
    } else if (command == "outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        resolver.resolve(size_of(width * scale, height * scale));
    } else if (command == "inner_position" || command == "outer_position") {
        int x = 0, y = 0;
        gtk_window_get_position(window, &x, &y);
        resolver.resolve(position_of(x * scale, y * scale));
    } else if (command == "theme") {
        gboolean dark = FALSE;
        // Reads the application's dark preference, not the name of the GTK theme.
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        resolver.resolve(dark ? "dark" : "light");
    } else if (command == "available_monitors" || command == "current_monitor" || command == "primary_monitor" ||
               command == "monitor_from_point" || command == "cursor_position") {
        resolver.reject("window " + command + " is not supported by this program");
    } else {
        // Nothing has been resolved or rejected at this point, so the caller still has to answer
        // the invoke.
        return false;
    }
    return true;
}

}  // namespace shell::services
