/*
 * Answers requests for the web client's files from GResource data. serve() turns the request path
 * into a manifest path: it tries the exact file, then a folder's index page, and last chooses
 * between the client's start page and a 404. file_response() loads the chosen file and labels it
 * by its extension; an HTML page also carries a policy built for that page from the manifest's
 * script hashes.
 */
#include "shell/assets.h"

#include <algorithm>

#include <gio/gio.h>

namespace shell {

namespace {

// Only a dot after the last slash counts: "/a/Logo.PNG" gives "png", while "/v1.2/readme" gives an
// empty string because its dot belongs to a folder.
std::string extension_of(const std::string& path) {
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

SchemeResponse not_found() {
    SchemeResponse missing;
    missing.status = 404;
    missing.content_type = "text/plain";
    missing.body = "not found";
    return missing;
}

}  // namespace

std::string content_type_for(const std::string& path) {
    static const std::map<std::string, std::string> types = {
        {"html", "text/html"},          {"htm", "text/html"},
        {"js", "text/javascript"},      {"mjs", "text/javascript"},
        {"css", "text/css"},            {"json", "application/json"},
        {"webmanifest", "application/manifest+json"},
        {"svg", "image/svg+xml"},       {"png", "image/png"},
        {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},           {"webp", "image/webp"},
        {"ico", "image/vnd.microsoft.icon"},
        {"wasm", "application/wasm"},   {"txt", "text/plain"},
        {"md", "text/markdown"},        {"woff", "font/woff"},
        {"woff2", "font/woff2"},        {"ttf", "font/ttf"},
        {"otf", "font/otf"},            {"map", "application/json"},
    };
    auto it = types.find(extension_of(path));
    return it == types.end() ? "application/octet-stream" : it->second;
}

std::string page_policy(const std::string& base_policy, const AssetManifest& manifest,
                        const std::string& page_path) {
    std::string hashes;
    for (const auto& h : manifest.script_hashes) hashes += " " + h;
    if (auto it = manifest.inline_script_hashes.find(page_path); it != manifest.inline_script_hashes.end())
        for (const auto& h : it->second) hashes += " " + h;
    if (hashes.empty()) return base_policy;

    // Append to the script-src directive, wherever it stands.
    const std::string directive = "script-src";
    auto start = base_policy.find(directive);
    if (start == std::string::npos) return base_policy + "; " + directive + hashes;
    // In "script-src 'self'; img-src *" the directive ends at index 17, the semicolon, and the
    // hashes go in just before it. Each hash already brings its own leading space, so no separator
    // is needed.
    auto end = base_policy.find(';', start);
    if (end == std::string::npos) end = base_policy.size();
    std::string policy = base_policy;
    policy.insert(end, hashes);
    return policy;
}

bool AssetServer::exists(const std::string& path) const {
    // A binary search, so the manifest's paths must be sorted in std::string order; otherwise a
    // listed file could be taken for missing.
    return std::binary_search(manifest_.paths.begin(), manifest_.paths.end(), path);
}

SchemeResponse AssetServer::file_response(const std::string& path) const {
    SchemeResponse response;
    std::string resource = manifest_.resource_prefix + path;
    GError* error = nullptr;
    GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    // The manifest and the resources are looked up separately, so a listed path can still fail
    // here; it then becomes a 404.
    if (!bytes) {
        g_clear_error(&error);
        return not_found();
    }
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Copied, so the response does not depend on the GBytes released next. An empty file can have
    // a null data pointer, which assign() must not be given.
    response.body.assign(data ? data : "", size);
    g_bytes_unref(bytes);
    response.content_type = content_type_for(path);
    if (response.content_type == "text/html") {
        response.content_type = "text/html; charset=utf-8";
        response.headers.emplace_back("Content-Security-Policy", page_policy(base_policy_, manifest_, path));
    }
    return response;
}

namespace {

// Folders that hold only files; a missing path below them is a missing file,
// never a client-side route.
constexpr const char* kAssetFolders[] = {"/assets/", "/docs/"};

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool looks_like_asset(const std::string& path) {
    for (const char* folder : kAssetFolders)
        if (starts_with(path, folder)) return true;
    // A file name at the top ("/favicon.ico", "/llms.txt"); a dot deeper down
    // is part of a route ("/w/abc/f/notes/a.md").
    return path.find('/', 1) == std::string::npos && !extension_of(path).empty();
}

}  // namespace

SchemeResponse AssetServer::serve(const std::string& raw_path) const {
    std::string path = raw_path.empty() ? "/" : raw_path;
    // The query goes before any lookup, since manifest paths have none: "/docs?x=1" becomes
    // "/docs" and is then found as "/docs/index.html".
    if (auto cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
    if (path.empty() || path[0] != '/') path.insert(0, "/");
    if (exists(path)) return file_response(path);
    // A folder's page: "/docs/" and "/docs" both name "/docs/index.html".
    const std::string folder_page = path + (path.back() == '/' ? "" : "/") + "index.html";
    if (exists(folder_page)) return file_response(folder_page);
    // Comes after both lookups, so only missing paths are judged: "/w/abc" gets the start page,
    // "/assets/gone.js" a 404.
    if (!looks_like_asset(path)) return file_response("/index.html");
    return not_found();
}

}  // namespace shell
