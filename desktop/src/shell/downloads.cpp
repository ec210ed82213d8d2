#include "shell/downloads.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <string>

#include "shell/download_place.h"
#include "shell/home_dir.h"
#include "shell/invoke.h"

namespace shell {

namespace {

// What one download has come to; lives as long as the download object.
struct DownloadRecord {
    EventEmitter* events;
    std::string name;   // the name the download was offered under
    std::string path;   // where it is written, once decided
    std::string error;  // set when it failed
};

DownloadRecord* record_of(WebKitDownload* download) {
    return static_cast<DownloadRecord*>(g_object_get_data(G_OBJECT(download), "qv-download"));
}

std::string configured_downloads() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return folder ? folder : "";
}

// Takes away an empty file held for a download that never wrote into it.
void release_reserved(const std::string& path) {
    struct stat info {};
    if (!path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) g_unlink(path.c_str());
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
    DownloadRecord* record = record_of(download);
    record->name = download_file_name(suggested ? suggested : "");
    const std::string configured = configured_downloads();
    const std::string folder = download_folder(configured, home_dir().path);
    // A configured Downloads folder that does not exist yet is made, as file managers do.
    if (!configured.empty()) g_mkdir_with_parents(configured.c_str(), 0700);
    ReservedPath reserved = folder.empty() ? ReservedPath{"", "no Downloads or home folder"} : reserve_download_path(folder, record->name);
    if (!reserved.ok()) {
        record->error = reserved.error;
        webkit_download_cancel(download);
        return TRUE;
    }
    record->path = reserved.path;
    gchar* uri = g_filename_to_uri(reserved.path.c_str(), nullptr, nullptr);
    // The empty file holds the name; the download is written over it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
    DownloadRecord* record = record_of(download);
    if (record->error.empty()) record->error = error && error->message ? error->message : "the download failed";
}

void on_finished(WebKitDownload* download, gpointer) {
    DownloadRecord* record = record_of(download);
    EventPayload payload;
    if (record->error.empty()) {
        // What the page downloads may be a secret (a recovery key, a seat's credential).
        g_chmod(record->path.c_str(), 0600);
        payload = {{"ok", true}, {"path", record->path}, {"name", record->name}};
    } else {
        release_reserved(record->path);
        payload = {{"ok", false}, {"name", record->name}, {"error", record->error}};
    }
    record->events->emit(kDownloadFinishedEvent, payload);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* record = new DownloadRecord{static_cast<EventEmitter*>(data), "download", "", ""};
    g_object_set_data_full(G_OBJECT(download), "qv-download", record, [](gpointer p) { delete static_cast<DownloadRecord*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void handle_downloads(WebKitWebContext* context, EventEmitter& events) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &events);
}

}  // namespace shell
