/*
 * Finds the user's standard folders through GLib and does path arithmetic on text. The handler
 * passes each command to one function that returns an outcome and reports whether it knew the
 * command; the handler answers the request only if it did. Apart from the folder lookups and the
 * working folder used by resolve, results come from the text alone, so the paths need not exist
 * and links are not followed.
 */
#include "shell/services/path.h"

#include <filesystem>
#include <map>

#include <glib.h>

namespace shell::services {

namespace fs = std::filesystem;

// The first five names map to GLib calls of their own; the others go through the table of special
// folders.
std::optional<std::string> user_directory(const std::string& name) {
    if (name == "home") return g_get_home_dir();
    if (name == "temp") return g_get_tmp_dir();
    if (name == "config") return g_get_user_config_dir();
    if (name == "data") return g_get_user_data_dir();
    if (name == "cache") return g_get_user_cache_dir();
    static const std::map<std::string, GUserDirectory> special = {
        {"desktop", G_USER_DIRECTORY_DESKTOP},   {"document", G_USER_DIRECTORY_DOCUMENTS},
        {"download", G_USER_DIRECTORY_DOWNLOAD}, {"picture", G_USER_DIRECTORY_PICTURES},
        {"video", G_USER_DIRECTORY_VIDEOS},      {"audio", G_USER_DIRECTORY_MUSIC},
        {"public", G_USER_DIRECTORY_PUBLIC_SHARE}, {"template", G_USER_DIRECTORY_TEMPLATES},
    };
    auto found = special.find(name);
    if (found == special.end()) return std::nullopt;
    // GLib returns null for a special folder the desktop has not set, and a std::string must not
    // be built from null.
    const char* dir = g_get_user_special_dir(found->second);
    if (!dir) return std::nullopt;
    return dir;
}

namespace {

// A missing key and a value of another type look the same to the caller: nothing.
std::optional<std::string> text_arg(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
}

// One item that is not text voids the whole list, while an empty list is valid.
std::optional<std::vector<std::string>> list_arg(const Json& args) {
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : args["paths"]) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

// Sets known to false only when no command matches; bad arguments to a known command still count
// as known and give a failure.
Outcome path_command(const std::string& command, const Json& args, bool& known) {
    known = true;
    if (command == "resolve_directory") {
        const Json directory = args.is_object() ? args.value("directory", Json()) : Json();
        if (!directory.is_string()) return Outcome::failure("directory must name a folder, e.g. \"home\"");
        auto dir = user_directory(directory.get<std::string>());
        if (!dir) return Outcome::failure("unknown folder: " + directory.get<std::string>());
        fs::path result(*dir);
        // An absent or empty path leaves the folder itself. With home at "/home/u", the path
        // "a/../b" gives "/home/u/b".
        if (auto rest = text_arg(args, "path"); rest && !rest->empty()) result /= *rest;
        return Outcome::success(result.lexically_normal().string());
    }
    if (command == "join" || command == "resolve") {
        auto parts = list_arg(args);
        if (!parts) return Outcome::failure("paths must be a list of texts");
        fs::path result = command == "resolve" ? fs::current_path() : fs::path();
        // An absolute part replaces what was gathered before it: "a", "/b", "c" gives "/b/c".
        for (const auto& part : *parts) result /= part;
        std::string text = result.lexically_normal().string();
        // Normalizing keeps a trailing slash, so "a/b/" is cut to "a/b"; the size check keeps the
        // root "/" whole.
        if (text.size() > 1 && text.back() == '/') text.pop_back();
        return Outcome::success(text.empty() ? "." : text);
    }
    auto path = text_arg(args, "path");
    if (command == "basename" || command == "dirname" || command == "extname" || command == "is_absolute" ||
        command == "normalize") {
        if (!path) return Outcome::failure("path must be a text");
        fs::path p(*path);
        // "/a/b/" becomes "/a/b", so that basename gives "b" and dirname "/a" rather than an empty
        // name and "/a/b".
        if (p.has_filename() == false && p.has_parent_path() && *path != "/") p = p.parent_path();
        if (command == "basename") return Outcome::success(p.filename().string());
        if (command == "dirname") return Outcome::success(p.parent_path().string());
        if (command == "extname") {
            // Only the last extension counts, so "a.tar.gz" gives "gz"; a name such as ".profile"
            // has none and fails.
            const std::string ext = p.extension().string();
            if (ext.empty()) return Outcome::failure("path has no extension: " + *path);
            return Outcome::success(ext.substr(1));
        }
        if (command == "is_absolute") return Outcome::success(fs::path(*path).is_absolute());
        std::string text = fs::path(*path).lexically_normal().string();
        if (text.size() > 1 && text.back() == '/') text.pop_back();
        return Outcome::success(text.empty() ? "." : text);
    }
    known = false;
    return Outcome::failure("");
}

bool Path::handle(const std::string& command, Invoke& invoke, const AclEntry&) {
    bool known = false;
    Outcome outcome = path_command(command, invoke.args, known);
    if (known) invoke.resolver.answer(outcome);
    return known;
}

}  // namespace shell::services
