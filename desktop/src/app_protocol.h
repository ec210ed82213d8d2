// The qvapp scheme: serves an installed app's files from its version folder
// in the workspace, with the app's content-security policy, the runtime
// injected into its start page, and the runtime's modules under every host.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/invoke.h"
#include "shell/scheme_types.h"

// Where one app host's code lies.
struct AppRegistration {
    std::string dir;                 // the workspace's local folder
    std::string app;                 // folder name under _qvApps/
    std::string version;             // folder under _qvApps/<app>/code/
    std::optional<std::string> csp;  // absent: the default policy
};

// Shared state: host name (byte for byte) -> registration. In memory only;
// entries are replaced, never removed.
struct AppRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, AppRegistration> apps;
};

// The three modules served under every host, handed in by the program.
struct AppBuiltins {
    std::string_view runtime_js;
    std::string_view yjs_js;
    std::string_view awareness_js;
};

inline constexpr std::string_view kDefaultAppCsp =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; "
    "connect-src 'self'; webrtc 'block'; img-src 'self' data: blob:; "
    "style-src 'self' 'unsafe-inline'; font-src 'self' data:; media-src 'self' data: blob:; "
    "object-src 'none'; form-action 'none'; base-uri 'none'";

inline constexpr std::string_view kRuntimeTag = "<script src=\"/__qv/runtime.js\"></script>";

// Stores or replaces the registration of `host`.
void register_app_entry(AppRegistry& registry, const std::string& host, AppRegistration entry);

shell::Outcome qv_register_app(AppRegistry& registry, const std::string& host,
                               const std::string& dir, const std::string& app,
                               const std::string& version, std::optional<std::string> csp);

// Answers one qvapp request; only the URI is looked at.
shell::SchemeResponse serve_app_request(AppRegistry& registry, const shell::SchemeRequest& request,
                                        const AppBuiltins& builtins);

// Puts the runtime tag right before the first closing head tag (any ASCII
// case), or in front of the page when it has none; a page that already
// names the runtime is left alone.
std::string inject_runtime(std::string_view html);

// The host (no user information, no port) and the path (no query, no
// fragment, not percent-decoded, "/" when empty) of a request URI.
struct AppRequestTarget {
    std::string host;
    std::string path;
};
AppRequestTarget app_request_target(std::string_view uri);

// Content type by the text after the last "." of the request path.
std::string_view app_content_type(std::string_view request_path);

// A policy can go out only as a valid header value: visible ASCII, blanks
// and tabs.
bool is_sendable_header_value(std::string_view value);
