/*
 * Lists and deletes launcher bundles in one folder under the user's home, and refuses to create
 * them. What counts as a launcher is decided in one place, by reading the bundle's Info.plist for
 * a marker, a label and a URL; listing and removal both go through that check. Nothing is cached,
 * so each call works out the folder and reads the disk again. Listing treats a missing home or
 * folder as an empty list, while removal reports a missing home as a failure.
 */
#include "app_stub.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "confined_files.h"
#include "shell/home_dir.h"
#include "shell/sys_error.h"
#include "shell/utf8.h"

namespace {

// `from` must not be empty, since an empty match is found at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Continues after the inserted text, so a replacement is not scanned again: "&amp;amp;"
        // becomes "&amp;", not "&".
        at += to.size();
    }
}

// The extension as a path library sees it: after the last "." of the file
// name, where a name that only starts with a dot has none.
std::string_view extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // "Notes.app" gives "app", while ".app" gives nothing. ".." needs its own test because its
    // last dot is at index 1, not 0.
    if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
    return name.substr(dot + 1);
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

HomeDir user_home_dir() {
    shell::HomeLookup home = shell::home_dir();
    if (home.ok()) return {std::move(home.path), {}};
    return {std::nullopt, "unknown path"};
}

LauncherFolder launcher_folder(const HomeDir& home) {
    if (!home.path) return {std::nullopt, "no home directory: " + home.error};
    std::string folder = *home.path;
    // "/home/u" gains a slash here, while "/" does not get a second one.
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += "Applications/Quorvane Apps";
    return {std::move(folder), {}};
}

// Searches the text instead of parsing XML, each search starting from the previous match; a
// missing tag gives nullopt. For QVUrl, "<key>QVUrl</key><string>a&amp;b</string>" gives "a&b".
std::optional<std::string> plist_string_value(std::string_view text, std::string_view key) {
    // With the tags in the search text, a key that is only part of a longer one does not match.
    const std::string key_element = "<key>" + std::string(key) + "</key>";
    const std::size_t key_at = text.find(key_element);
    if (key_at == std::string_view::npos) return std::nullopt;
    constexpr std::string_view open = "<string>";
    const std::size_t open_at = text.find(open, key_at);
    if (open_at == std::string_view::npos) return std::nullopt;
    const std::size_t value_at = open_at + open.size();
    const std::size_t close_at = text.find("</string>", value_at);
    if (close_at == std::string_view::npos) return std::nullopt;
    std::string value(text.substr(value_at, close_at - value_at));
    // &amp; last, so "&amp;lt;" stays the literal text "&lt;".
    replace_all(value, "&lt;", "<");
    replace_all(value, "&gt;", ">");
    replace_all(value, "&amp;", "&");
    return value;
}

std::optional<AppStub> read_launcher(const std::string& bundle) {
    const FileRead plist = read_regular_file(bundle + "/Contents/Info.plist");
    if (!plist.ok || !shell::utf8::is_valid(plist.bytes)) return std::nullopt;
    const std::string_view text = plist.bytes;
    if (text.find(kLauncherMarker) == std::string_view::npos) return std::nullopt;
    auto label = plist_string_value(text, "CFBundleName");
    auto url = plist_string_value(text, "QVUrl");
    if (!label || !url) return std::nullopt;
    // A file name on disk need not be UTF-8, but the path ends up in JSON, which must be. Unlike
    // label and URL, the last two values may be missing and become "".
    return AppStub{shell::utf8::lossy(bundle), std::move(*label), std::move(*url),
                   plist_string_value(text, "QVWorkspaceId").value_or(""),
                   plist_string_value(text, "QVAppName").value_or("")};
}

nlohmann::ordered_json app_stub_json(const AppStub& stub) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["path"] = stub.path;
    json["label"] = stub.label;
    json["url"] = stub.url;
    json["workspace_id"] = stub.workspace_id;
    json["app_name"] = stub.app_name;
    return json;
}

std::vector<AppStub> list_app_stubs(const HomeDir& home) {
    std::vector<AppStub> stubs;
    const LauncherFolder folder = launcher_folder(home);
    if (!folder.path) return stubs;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.path->c_str()));
    if (!dir) return stubs;
    while (const dirent* entry = ::readdir(dir.get())) {
        // Points into the entry, which the next readdir may overwrite, so the path below is built
        // from a copy.
        const std::string_view name = entry->d_name;
        const std::string_view ext = extension_of(name);
        if (ext != "app") continue;
        if (auto stub = read_launcher(*folder.path + "/" + std::string(name))) stubs.push_back(std::move(*stub));
    }
    // readdir promises no order. Labels compare by byte, so "Zoo" comes before "apple", and equal
    // labels stay in the order read.
    std::stable_sort(stubs.begin(), stubs.end(),
                     [](const AppStub& a, const AppStub& b) { return a.label < b.label; });
    return stubs;
}

shell::Outcome qv_app_stub_create(const std::string&, const std::string&, const std::string&,
                                  const std::string&, const std::vector<IconPng>&) {
    return shell::Outcome::failure("app launchers are macOS-only");
}

shell::Outcome qv_app_stub_list(const HomeDir& home) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const AppStub& stub : list_app_stubs(home)) list.push_back(app_stub_json(stub));
    return shell::Outcome::success_in_order(std::move(list));
}

shell::Outcome qv_app_stub_remove(const std::string& path, const HomeDir& home) {
    const LauncherFolder folder = launcher_folder(home);
    if (!folder.path) return shell::Outcome::failure(folder.error);

    // Gone already (or never there): nothing to delete.
    const auto real_folder = canonical_path(*folder.path);
    // Resolved before the containment test, so the path is judged by where it really leads.
    const auto real_path = canonical_path(path);
    if (!real_folder || !real_path) return shell::Outcome::success();

    // Strictly below: the launcher folder itself is never deleted.
    if (!lies_strictly_inside(*real_path, *real_folder))
        return shell::Outcome::failure("refusing to delete outside the launcher folder");
    // Lying in the right folder is not enough: a bundle lacking the marker, label or URL is kept.
    if (!read_launcher(*real_path)) return shell::Outcome::failure("not a Quorvane launcher");

    if (const int error = remove_tree_nofollow(*real_path); error != 0)
        return shell::Outcome::failure("removing the launcher: " + shell::os_error_text(error));
    return shell::Outcome::success();
}
