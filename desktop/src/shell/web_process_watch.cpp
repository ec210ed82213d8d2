/*
 * Watches the web process behind a view and helps the user out when it hangs or ends. When it
 * stops responding, a modal dialog offers to wait, which asks again after a delay, or to reload,
 * which ends the process and loads the planned address once the termination signal arrives. A
 * process that ends otherwise is replaced by loading the planned address at once, with a passing
 * notice over the page. The signal handlers and timers share one Watch, which belongs to the view.
 */
#include "shell/web_process_watch.h"

#include <memory>

namespace shell {

namespace {

constexpr const char* kQuestion = "The window is not answering";
constexpr const char* kWait = "Wait";
constexpr const char* kReload = "Reload";

// State shared by the handlers of one view. The window and view pointers hold no reference. A
// timer id of 0 means that no timer is pending, and a null dialog means that no question is open.
struct Watch {
    GtkWindow* window;
    WebKitWebView* view;
    PlanRecovery plan;
    WebProcessWatchTimings timings;
    GtkWidget* dialog = nullptr;
    std::string asked;  // the explanation the dialog shows
    guint ask_again = 0;
    GtkWidget* notice = nullptr;  // a revealer over the page
    GtkWidget* notice_label = nullptr;
    guint hide_notice = 0;
    // Set while the process ends because we ended it: where to go then.
    bool ending_it = false;
    std::string reload_to;
    std::function<void()> changed;  // the question or the notice came or went

    // Pending timers carry a raw pointer to this object, so they must be removed before it goes.
    ~Watch() {
        if (ask_again) g_source_remove(ask_again);
        if (hide_notice) g_source_remove(hide_notice);
        if (dialog) gtk_widget_destroy(dialog);
    }
};

// Works from the address the view shows at the time of the call, empty when it has none. Without a
// plan, the same address is loaded again.
RecoveryPlan plan_for(const Watch& watch) {
    const char* uri = webkit_web_view_get_uri(watch.view);
    const std::string at = uri ? uri : "";
    if (watch.plan) return watch.plan(at);
    return {"Reload the window to go on.", at};
}

void tell(Watch& watch) {
    if (watch.changed) watch.changed();
}

// Also cancels a pending repeat of the question, even when no dialog is open. Listeners are told
// only when a dialog really went away, after the explanation has been cleared.
void close_question(Watch& watch) {
    if (watch.ask_again) g_source_remove(watch.ask_again);
    watch.ask_again = 0;
    if (!watch.dialog) return;
    gtk_widget_destroy(watch.dialog);
    watch.dialog = nullptr;
    watch.asked.clear();
    tell(watch);
}

// Reached from the close button with the timer still pending, or from the timer itself, which
// zeroes its id first so that the running source is not removed here as well.
void hide_notice(Watch& watch) {
    if (watch.hide_notice) g_source_remove(watch.hide_notice);
    watch.hide_notice = 0;
    gtk_revealer_set_reveal_child(GTK_REVEALER(watch.notice), FALSE);
    tell(watch);
}

// Only ends the process; the loading happens in on_terminated. The flag and the target must be set
// before the termination, because that handler reads them to tell this ending from a crash.
void reload(Watch& watch, const std::string& target) {
    close_question(watch);
    watch.ending_it = true;
    watch.reload_to = target;
    // A process busy in an endless loop never gets to a new page by itself.
    webkit_web_view_terminate_web_process(watch.view);
}

void ask(Watch& watch);

void on_answer(GtkDialog*, gint response, gpointer data) {
    auto& watch = *static_cast<Watch*>(data);
    // The plan is made afresh when the answer comes. Any response other than accept, such as
    // closing the dialog with Escape, counts as waiting.
    if (response == GTK_RESPONSE_ACCEPT) return reload(watch, plan_for(watch).reload_uri);
    close_question(watch);
    // Waited, and still nothing: ask again later.
    watch.ask_again = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(watch.timings.ask_again_after.count()),
        [](gpointer data) -> gboolean {
            auto& watch = *static_cast<Watch*>(data);
            // Returning G_SOURCE_REMOVE ends this source, so its id must be forgotten, or
            // close_question would later try to remove a source that is gone.
            watch.ask_again = 0;
            if (!webkit_web_view_get_is_web_process_responsive(watch.view)) ask(watch);
            return G_SOURCE_REMOVE;
        },
        &watch, nullptr);
}

void ask(Watch& watch) {
    // Keeps to one dialog at a time, and asks nothing while a reload chosen by the user is still
    // ending the process.
    if (watch.dialog || watch.ending_it) return;
    watch.asked = plan_for(watch).explanation;
    watch.dialog = gtk_message_dialog_new(watch.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", kQuestion);
    // The explanation is passed as an argument to "%s", so a percent sign in it is shown as it
    // stands.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(watch.dialog), "%s", watch.asked.c_str());
    gtk_dialog_add_button(GTK_DIALOG(watch.dialog), kWait, GTK_RESPONSE_CANCEL);
    GtkWidget* reload_button = gtk_dialog_add_button(GTK_DIALOG(watch.dialog), kReload, GTK_RESPONSE_ACCEPT);
    gtk_style_context_add_class(gtk_widget_get_style_context(reload_button), "suggested-action");
    gtk_dialog_set_default_response(GTK_DIALOG(watch.dialog), GTK_RESPONSE_ACCEPT);
    g_signal_connect(watch.dialog, "response", G_CALLBACK(on_answer), &watch);
    gtk_widget_show_all(watch.dialog);
    tell(watch);
}

// A process that recovers by itself takes the open question with it, or the pending repeat if the
// user had chosen to wait.
void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto& watch = *static_cast<Watch*>(data);
    if (webkit_web_view_get_is_web_process_responsive(view)) return close_question(watch);
    ask(watch);
}

void show_notice(Watch& watch, const char* text) {
    gtk_label_set_text(GTK_LABEL(watch.notice_label), text);
    gtk_revealer_set_reveal_child(GTK_REVEALER(watch.notice), TRUE);
    // A second notice restarts the clock, so it stays for its full time instead of vanishing when
    // the first one was due.
    if (watch.hide_notice) g_source_remove(watch.hide_notice);
    watch.hide_notice = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(watch.timings.notice_for.count()),
        [](gpointer data) -> gboolean {
            auto& watch = *static_cast<Watch*>(data);
            watch.hide_notice = 0;
            hide_notice(watch);
            return G_SOURCE_REMOVE;
        },
        &watch, nullptr);
    tell(watch);
}

// Runs for both kinds of ending. The question is closed first, since it concerns a process that no
// longer exists.
void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& watch = *static_cast<Watch*>(data);
    close_question(watch);
    // Both conditions are needed: if the process crashes or exceeds its memory limit before the
    // requested termination takes effect, the reason differs and the user gets the notice.
    if (watch.ending_it && reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        watch.ending_it = false;
        webkit_web_view_load_uri(view, watch.reload_to.c_str());
        return;
    }
    // Left set, the flag would keep ask() from opening a dialog for the next hang.
    watch.ending_it = false;
    // Ended on its own: bring the page back, away from whatever was open.
    webkit_web_view_load_uri(view, plan_for(watch).reload_uri.c_str());
    show_notice(watch, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                           ? "The window ran out of memory and was reloaded."
                           : "The window stopped unexpectedly and was reloaded.");
}

// Builds an info bar inside a revealer and stores the revealer and the label in the watch for
// show_notice and hide_notice. The caller has to put the returned widget into a container, which
// then owns it.
GtkWidget* build_notice(Watch& watch) {
    GtkWidget* bar = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_INFO);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
    watch.notice_label = gtk_label_new("");
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), watch.notice_label);
    g_signal_connect(bar, "response", G_CALLBACK(+[](GtkInfoBar*, gint, gpointer data) {
                         hide_notice(*static_cast<Watch*>(data));
                     }),
                     &watch);
    watch.notice = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(watch.notice), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    // Centred at the top, the notice takes only the room it needs instead of filling the overlay
    // and covering the page.
    gtk_widget_set_halign(watch.notice, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(watch.notice, GTK_ALIGN_START);
    gtk_widget_set_margin_top(watch.notice, 12);
    gtk_container_add(GTK_CONTAINER(watch.notice), bar);
    return watch.notice;
}

#ifdef QV_AUTOMATION
// Test builds only: WebDriver cannot reach a GTK dialog, so the tests read
// the question and the notice, answer and photograph the dialog through the
// application's actions on the session bus.
namespace automation {

// Writes the widget's current window content as a PNG; a widget that is null or not realized
// leaves no file.
void photograph(GtkWidget* widget, const char* path) {
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!window) return;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
    if (!shot) return;
    gdk_pixbuf_save(shot, path, "png", nullptr, nullptr);
    g_object_unref(shot);
}

// Needs a window that already belongs to an application; otherwise no actions are added and the
// changed callback stays empty.
void expose(Watch& watch) {
    GApplication* app = G_APPLICATION(gtk_window_get_application(watch.window));
    if (!app) return;
    GSimpleAction* question = g_simple_action_new_stateful("stopped-window-question", G_VARIANT_TYPE_STRING,
                                                           g_variant_new_string(""));
    g_signal_connect(question, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* answer, gpointer data) {
                         auto& watch = *static_cast<Watch*>(data);
                         // The prefix "photograph:" is 11 characters long, so
                         // "photograph:/tmp/a.png" passes on "/tmp/a.png".
                         const std::string given = g_variant_get_string(answer, nullptr);
                         // The dialog when it is up, else the window (with the notice, if shown).
                         if (given.rfind("photograph:", 0) == 0)
                             return photograph(watch.dialog ? watch.dialog : GTK_WIDGET(watch.window), given.c_str() + 11);
                         // Goes through the dialog's own response signal, so on_answer runs as it
                         // does for a click. Any text but "reload" means wait, and without a
                         // dialog the answer is dropped.
                         if (watch.dialog)
                             gtk_dialog_response(GTK_DIALOG(watch.dialog),
                                                 given == "reload" ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
                     }),
                     &watch);
    GSimpleAction* notice = g_simple_action_new_stateful("stopped-window-notice", nullptr, g_variant_new_string(""));
    // Where the page is: WebDriver's session ends with the web process it drove.
    GSimpleAction* address = g_simple_action_new_stateful("stopped-window-address", nullptr, g_variant_new_string(""));
    g_signal_connect(watch.view, "notify::uri", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer action) {
                         const char* uri = webkit_web_view_get_uri(view);
                         g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_string(uri ? uri : ""));
                     }),
                     address);
    // The application holds the actions for as long as it runs.
    for (GSimpleAction* action : {question, notice, address}) {
        g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
        g_object_unref(action);
    }
    // The action pointers stay usable after the unref above because the application's action map
    // holds its own reference. An empty state means that no question or notice is showing.
    watch.changed = [&watch, question, notice] {
        const bool shown = gtk_revealer_get_reveal_child(GTK_REVEALER(watch.notice));
        g_simple_action_set_state(question, g_variant_new_string(watch.asked.c_str()));
        g_simple_action_set_state(notice, g_variant_new_string(shown ? gtk_label_get_text(GTK_LABEL(watch.notice_label)) : ""));
    };
}

}  // namespace automation
#endif

}  // namespace

// Expects a view that already sits in a container, since the overlay takes its place there.
void watch_web_process(GtkWindow* window, WebKitWebView* view, PlanRecovery plan, WebProcessWatchTimings timings) {
    auto* watch = new Watch{window, view, std::move(plan), timings};
    // The view moves into an overlay, where the notice shows over the page.
    GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view));
    GtkWidget* overlay = gtk_overlay_new();
    // Removing the view drops the container's reference, which may be the last one; this extra
    // reference keeps the view alive until the overlay holds it.
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    g_object_unref(view);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), build_notice(*watch));
    gtk_container_add(GTK_CONTAINER(parent), overlay);

    g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), watch);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), watch);
    // Hands ownership of the watch to the view: the handlers above use a raw pointer to it, and it
    // is deleted when the view drops this data.
    g_object_set_data_full(G_OBJECT(view), "qv-web-process-watch", watch,
                           [](gpointer data) { delete static_cast<Watch*>(data); });
#ifdef QV_AUTOMATION
    // Comes after build_notice, because the callback installed here reads the revealer and its
    // label.
    automation::expose(*watch);
#endif
}

}  // namespace shell
