/*
 * Answers the page's "open" command with GTK's native file chooser. handle checks the options,
 * shows the dialog and returns at once; on_response gives the answer when the user closes it. A
 * ChooserJob on the heap carries the resolver across that gap, so each request is independent of
 * the others.
 */
#include "shell/services/dialog.h"

#include <gtk/gtk.h>

#include "shell/app.h"

namespace shell::services {

namespace {

struct ChooserJob {
    Resolver resolver;
    bool multiple;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes back the job that handle released to the signal, so it is freed on every path out of
    // here.
    std::unique_ptr<ChooserJob> job(static_cast<ChooserJob*>(data));
    Json chosen = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        Json paths = Json::array();
        for (GSList* item = files; item; item = item->next) paths.push_back(static_cast<const char*>(item->data));
        // The list and its strings belong to the caller; paths already holds copies.
        g_slist_free_full(files, g_free);
        if (job->multiple) chosen = paths;
        else if (!paths.empty()) chosen = paths.front();
    }
    job->resolver.resolve(chosen);
    // Drops the reference handle got from creating the chooser, which had to last until the
    // response.
    g_object_unref(dialog);
}

}  // namespace

bool Dialog::handle(const std::string& command, Invoke& invoke, const AclEntry&) {
    if (command != "open") return false;
    const Json options = invoke.args.is_object() ? invoke.args.value("options", Json::object()) : Json::object();
    // An absent "options" became an empty object above, but an explicit null is kept by value()
    // and refused here.
    if (!options.is_object()) return invoke.resolver.reject("options must be an object"), true;
    // value() with a bool default throws on any other type; a wrong type is a refusal.
    const Json directory_flag = options.value("directory", Json());
    const Json multiple_flag = options.value("multiple", Json());
    if (!directory_flag.is_null() && !directory_flag.is_boolean())
        return invoke.resolver.reject("options.directory must be true or false"), true;
    if (!multiple_flag.is_null() && !multiple_flag.is_boolean())
        return invoke.resolver.reject("options.multiple must be true or false"), true;
    // An absent flag is a null Json, which does not equal true and so counts as false.
    const bool directory = directory_flag == true;
    const bool multiple = multiple_flag == true;
    const Json title = options.value("title", Json());
    const Json default_path = options.value("defaultPath", Json());

    GtkWindow* parent = app_ ? app_->main_window() : nullptr;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.is_string() ? title.get<std::string>().c_str() : (directory ? "Choose a folder" : "Open"), parent,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    // A folder is opened, an existing file is preselected, and a path that does not exist is
    // ignored.
    if (default_path.is_string()) {
        const std::string path = default_path.get<std::string>();
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path.c_str());
        else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
            gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), path.c_str());
    }
    auto* job = new ChooserJob{invoke.resolver, multiple};
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return true;
}

}  // namespace shell::services
