#include "app_protocol.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "confined_files.h"
#include "shell/utf8.h"

namespace {

constexpr std::string_view kJavaScript = "text/javascript; charset=utf-8";
constexpr std::string_view kHtml = "text/html; charset=utf-8";

shell::SchemeResponse not_found() {
    shell::SchemeResponse response;
    response.status = 404;
    response.body = "Not found";
    return response;
}

shell::SchemeResponse found(std::string_view content_type, std::string_view csp, std::string body) {
    shell::SchemeResponse response;
    response.status = 200;
    response.content_type = std::string(content_type);
    response.headers.emplace_back("Content-Security-Policy", std::string(csp));
    response.body = std::move(body);
    return response;
}

// One ordinary folder name: anything else could climb out of _qvApps/.
bool is_plain_folder_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Byte for byte, folding only ASCII letters, so the offset found is an offset
// into the page itself whatever other characters it holds.
std::size_t find_ascii_case_insensitive(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < needle.size() && ascii_lower(text[i + j]) == needle[j]) ++j;
        if (j == needle.size()) return i;
    }
    return std::string_view::npos;
}

// The request path as names below the version folder, or nothing for a
// path that tries to leave it.
std::optional<std::string> path_below_version(std::string_view request_path) {
    std::string relative;
    for (const auto& part : path_names(request_path)) {
        if (part == ".") continue;
        if (part == ".." || part.find('\0') != std::string::npos) return std::nullopt;
        if (!relative.empty()) relative += '/';
        relative += part;
    }
    return relative;
}

shell::SchemeResponse serve_registered(const AppRegistration& entry, const std::string& request_path) {
    const std::string_view csp =
        entry.csp && is_sendable_header_value(*entry.csp) ? std::string_view(*entry.csp) : kDefaultAppCsp;
    if (!is_plain_folder_name(entry.app) || !is_plain_folder_name(entry.version)) return not_found();
    const auto relative = path_below_version(request_path);
    if (!relative) return not_found();

    // Links are fine as long as they stay inside: the version folder (or a
    // link on the way to it) inside the workspace folder, and the file inside
    // the version folder, each judged where it really is when it is opened.
    const OpenedFolder workspace = open_folder(entry.dir);
    if (workspace.error != 0) return not_found();
    const OpenedFolder version =
        open_folder_beneath(workspace.fd.get(), "_qvApps/" + entry.app + "/code/" + entry.version);
    if (version.error != 0) return not_found();
    FileRead read = read_regular_beneath(version.fd.get(), *relative);
    if (!read.ok) return not_found();

    if (request_path == "index.html") return found(kHtml, csp, inject_runtime(shell::utf8::lossy(read.bytes)));
    return found(app_content_type(request_path), csp, std::move(read.bytes));
}

}  // namespace

bool is_sendable_header_value(std::string_view value) {
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t') continue;
        if (c < 0x20 || c >= 0x7F) return false;
    }
    return true;
}

void register_app_entry(AppRegistry& registry, const std::string& host, AppRegistration entry) {
    // Everything that can throw happens before the lock, so the map is never
    // left half-changed (C++ mutexes have no poisoned state to report).
    std::string key = host;
    std::lock_guard lock(registry.mutex);
    registry.apps.insert_or_assign(std::move(key), std::move(entry));
}

shell::Outcome qv_register_app(AppRegistry& registry, const std::string& host, const std::string& dir,
                               const std::string& app, const std::string& version,
                               std::optional<std::string> csp) {
    register_app_entry(registry, host, AppRegistration{dir, app, version, std::move(csp)});
    return shell::Outcome::success();
}

AppRequestTarget app_request_target(std::string_view uri) {
    AppRequestTarget target;
    std::string_view rest = uri;
    const std::size_t colon = uri.find(':');
    if (colon != std::string_view::npos && uri.find_first_of("/?#") > colon) rest = uri.substr(colon + 1);

    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
        std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(end);
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        if (!authority.empty() && authority.front() == '[') {
            const std::size_t close = authority.find(']');
            if (close != std::string_view::npos) authority = authority.substr(0, close + 1);
        } else if (const std::size_t port = authority.find(':'); port != std::string_view::npos) {
            authority = authority.substr(0, port);
        }
        target.host = std::string(authority);
    }

    const std::size_t query = std::min(rest.find_first_of("?#"), rest.size());
    target.path = std::string(rest.substr(0, query));
    if (target.path.empty()) target.path = "/";
    return target;
}

std::string_view app_content_type(std::string_view request_path) {
    const std::size_t dot = request_path.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? request_path : request_path.substr(dot + 1);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
        {"js", kJavaScript},
        {"mjs", kJavaScript},
        {"css", "text/css; charset=utf-8"},
        {"html", kHtml},
        {"json", "application/json; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"wasm", "application/wasm"},
    }};
    for (const auto& [known, type] : types)
        if (known == ext) return type;
    return "application/octet-stream";
}

std::string inject_runtime(std::string_view html) {
    if (html.find("/__qv/runtime.js") != std::string_view::npos) return std::string(html);
    std::string out;
    out.reserve(html.size() + kRuntimeTag.size());
    const std::size_t head = find_ascii_case_insensitive(html, "</head>");
    if (head == std::string_view::npos) {
        out.append(kRuntimeTag);
        out.append(html);
        return out;
    }
    out.append(html.substr(0, head));
    out.append(kRuntimeTag);
    out.append(html.substr(head));
    return out;
}

shell::SchemeResponse serve_app_request(AppRegistry& registry, const shell::SchemeRequest& request,
                                        const AppBuiltins& builtins) {
    try {
        const AppRequestTarget target = app_request_target(request.uri);
        const std::size_t first = target.path.find_first_not_of('/');
        std::string path = first == std::string::npos ? std::string() : target.path.substr(first);
        if (path.empty()) path = "index.html";

        if (path == "__qv/runtime.js") return found(kJavaScript, kDefaultAppCsp, std::string(builtins.runtime_js));
        if (path == "__qv/yjs.js") return found(kJavaScript, kDefaultAppCsp, std::string(builtins.yjs_js));
        if (path == "__qv/y-protocols-awareness.js")
            return found(kJavaScript, kDefaultAppCsp, std::string(builtins.awareness_js));

        // A copy, so a registration never waits for a file being read, and
        // one that comes meanwhile cannot change the folder half-way.
        std::optional<AppRegistration> entry;
        {
            std::lock_guard lock(registry.mutex);
            const auto it = registry.apps.find(target.host);
            if (it != registry.apps.end()) entry = it->second;
        }
        if (!entry) return not_found();
        return serve_registered(*entry, path);
    } catch (const std::exception&) {
        // Out of memory for a huge file, for example: the same answer as any
        // other unreadable file.
        return not_found();
    }
}
