/*
 * Builds the WebKit context that holds the program's website data and the GTK window that shows
 * its web view. create_web_context comes first, because create_window takes its result.
 * create_window then makes the settings and the view, ties the bridge, the navigation guard and
 * the process watch to that view, and only after that loads the start address and shows the
 * window. In automation builds the two are also linked by the_view, which create_window fills and
 * a WebDriver session later asks for.
 */
#include "shell/window.h"

#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/web_process_watch.h"
#include "shell/navigation_guard.h"
#include "shell/render_policy.h"

namespace shell {

namespace {

#ifdef QV_AUTOMATION
// Test builds only: WebDriver sessions drive the program's own window.
namespace automation {

// Null until create_window stores the view here; holds no reference of its own.
WebKitWebView* the_view = nullptr;

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
    return the_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    // This is the address given to create_web_context, so that Context must stay alive as long as
    // sessions can start.
    const auto* context = static_cast<const Context*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, context->identity.short_name.c_str());
    webkit_application_info_set_version(info, 1, 1, 7);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace automation
#endif

// Null without pixels or with a size of zero or less, and the window then gets no icon. The pixbuf
// uses the pixels in place, so they must outlive it. Rows have no padding: a 32-pixel icon has 32
// * 4 = 128 bytes a row.
GdkPixbuf* icon_pixbuf(const WindowConfig& window) {
    if (!window.icon_rgba || window.icon_size <= 0) return nullptr;
    return gdk_pixbuf_new_from_data(window.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, window.icon_size,
                                    window.icon_size, window.icon_size * 4, nullptr, nullptr);
}

}  // namespace

WebKitWebContext* create_web_context(const Context& context) {
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), context.identity.identifier.c_str(), nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), context.identity.identifier.c_str(), nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    // The manager copied both paths when it was made.
    g_free(data_dir);
    g_free(cache_dir);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
#ifdef QV_AUTOMATION
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    // Signal data cannot be const; the handler casts it back to const and only reads it.
    g_signal_connect(web_context, "automation-started", G_CALLBACK(automation::on_automation_started),
                     const_cast<Context*>(&context));
#endif
    return web_context;
}

CreatedWindow create_window(GtkApplication* app, WebKitWebContext* web_context, const Context& context,
                            Bridge& bridge, const std::string& origin) {
    const WindowConfig& config = context.window;
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    // Both minimums must be above zero: 800 by 0 sets no minimum at all.
    if (config.min_width > 0 && config.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = config.min_width;
        hints.min_height = config.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (GdkPixbuf* icon = icon_pixbuf(config)) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // A page kept frozen for going back would hold its IndexedDB transactions
    // open, and the next page's writes to the same database would wait for good.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // Software GL would redraw the whole window for every repaint (see render_policy.h).
    if (!has_gpu_render_node()) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef QV_AUTOMATION
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    // The context, the content manager and the automation flag can only be given while the view is
    // being made, so they cannot move to setters further down.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                              "web-context", web_context,
                                              "user-content-manager", content,
                                              "settings", settings,
#ifdef QV_AUTOMATION
                                              "is-controlled-by-automation", TRUE,
#endif
                                              nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    // The bridge and the guard go on before the load below, so the first page already meets both.
    bridge.attach(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)), WEBKIT_WEB_VIEW(view));
    guard_navigation(WEBKIT_WEB_VIEW(view), origin, context.policy);
#ifdef QV_AUTOMATION
    automation::the_view = WEBKIT_WEB_VIEW(view);
    // Deleting the WebDriver session closes the view: end the program with it.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
#endif

    gtk_container_add(GTK_CONTAINER(window), view);
    // The view must be in its container by now, and show_all must come later so that it also shows
    // what is added here.
    watch_web_process(GTK_WINDOW(window), WEBKIT_WEB_VIEW(view), context.plan_recovery);
    // "index.html" is the origin's root page, so the client-side router starts at "/".
    std::string url = origin + "/" + (config.url == "index.html" ? std::string() : config.url);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_widget_show_all(window);
    // Both pointers are borrowed: GTK holds the window and the window holds the view, so neither
    // may be used once the window is destroyed.
    return {GTK_WINDOW(window), WEBKIT_WEB_VIEW(view)};
}

}  // namespace shell
