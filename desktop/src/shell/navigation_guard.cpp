/*
 * Rules on every navigation the web view reports: let it pass, turn it into a download, or drop it
 * and perhaps open the link outside. guard_navigation parses the policy once into a Guard, which
 * on_decide_policy reads for each decision. navigation_verdict holds the rules and depends only on
 * its arguments. The check comes in two steps, because a navigation does not reveal its frame:
 * addresses allowed in frames pass the first step, and the response step then stops them if they
 * would become the main document.
 */
#include "shell/navigation_guard.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "shell/services/shell.h"

namespace shell {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string scheme_of(const std::string& uri) {
    const auto colon = uri.find(':');
    return colon == std::string::npos ? std::string() : lower(uri.substr(0, colon));
}

// Only the URI's side is lowered here; `source` must already be in lower case, as frame_sources
// leaves it. A URI that does not parse matches nothing.
bool source_matches(const FrameSource& source, const std::string& uri) {
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!parsed) return false;
    const std::string scheme = lower(g_uri_get_scheme(parsed));
    const char* host = g_uri_get_host(parsed);
    const int port = g_uri_get_port(parsed);
    const std::string host_text = host ? lower(host) : std::string();
    // The host pointer belongs to `parsed`, so it is copied into host_text before this line.
    g_uri_unref(parsed);
    if (scheme != source.scheme) return false;
    // A scheme-only source such as "data:" has no host and matches on the scheme alone.
    if (source.host.empty()) return true;
    if (host_text != source.host) return false;
    if (source.port == "*") return true;
    // GLib reports -1 when the URI names no port.
    if (source.port.empty()) return port == -1;
    return std::to_string(port) == source.port;
}

}  // namespace

std::vector<FrameSource> frame_sources(const std::string& policy) {
    std::vector<FrameSource> sources;
    std::stringstream directives(policy);
    std::string directive;
    while (std::getline(directives, directive, ';')) {
        std::stringstream words(directive);
        std::string name;
        if (!(words >> name) || lower(name) != "frame-src") continue;
        std::string word;
        while (words >> word) {
            word = lower(word);
            const auto colon = word.find(':');
            // Quoted keywords such as 'self' and words without a scheme are skipped. The program's
            // own origin needs no entry, since navigation_verdict checks it first.
            if (word.empty() || word[0] == '\'' || colon == std::string::npos || colon == 0) continue;
            FrameSource source{word.substr(0, colon), {}, {}};
            if (word.compare(colon, 3, "://") == 0) {
                std::string rest = word.substr(colon + 3);
                rest = rest.substr(0, rest.find('/'));
                const auto port = rest.find(':');
                source.host = rest.substr(0, port);
                if (port != std::string::npos) source.port = rest.substr(port + 1);
                // source_matches compares whole host names, so a wildcard host could not match and
                // is dropped. An empty host must not get through either: it would read as "any
                // host of the scheme".
                if (source.host.empty() || source.host.find('*') != std::string::npos) continue;
            }
            sources.push_back(std::move(source));
        }
    }
    return sources;
}

bool is_own_document(const std::string& origin, const std::string& uri) {
    return uri == origin || uri.rfind(origin + "/", 0) == 0;
}

// The first rule that fits decides, and whatever fits none is refused. The own origin comes before
// the frame sources, so a policy that lists it too cannot lower its verdict to AllowInFrame.
NavigationVerdict navigation_verdict(const std::string& origin, const std::vector<FrameSource>& frames,
                                     const std::string& uri) {
    if (is_own_document(origin, uri)) return NavigationVerdict::Allow;
    // Saved, never shown: a blob document in the top frame would have no bridge and no guard of ours.
    if (uri.rfind("blob:" + origin + "/", 0) == 0) return NavigationVerdict::Download;
    // Frames start out blank or with inline documents before their source.
    if (uri == "about:blank" || uri == "about:srcdoc") return NavigationVerdict::AllowInFrame;
    // The empty text that on_decide_policy passes for a missing URI ends here.
    if (scheme_of(uri).empty()) return NavigationVerdict::Refuse;
    for (const auto& source : frames)
        if (source_matches(source, uri)) return NavigationVerdict::AllowInFrame;
    return NavigationVerdict::Refuse;
}

namespace {

// Made by guard_navigation and owned by the signal connection; the handler only reads it.
struct Guard {
    std::string origin;
    std::vector<FrameSource> frames;
};

// Only what the user clicked goes outside: a page cannot start the browser
// by itself.
void open_outside(WebKitNavigationAction* action) {
    if (!webkit_navigation_action_is_user_gesture(action)) return;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A non-empty answer from shell_open_refusal keeps the link from being opened.
    if (!uri || !services::shell_open_refusal(uri).empty()) return;
    services::open_outside_link(uri, [](const std::string&) {});
}

// TRUE means the decision was settled here; FALSE leaves it to WebKit's default, which lets the
// load go on. Each path that returns TRUE must therefore have called ignore or download first.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    const auto* guard = static_cast<const Guard*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        // The engine does not say which frame navigates; frames can only load
        // what the page's policy admits, so anything else is the top frame.
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const auto verdict = navigation_verdict(guard->origin, guard->frames, uri ? uri : "");
        if (verdict == NavigationVerdict::Download) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        // Allow and AllowInFrame take the same way out here; they part only at the response step
        // below.
        if (verdict != NavigationVerdict::Refuse) return FALSE;
        webkit_policy_decision_ignore(decision);
        open_outside(action);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        // No verdict is asked for: even an address of the own origin gets no new window.
        webkit_policy_decision_ignore(decision);
        open_outside(action);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        // What frames may load never becomes the window's own document.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Responses for frames and for subresources pass; only the window's own document is
        // checked.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        // A response without a URI cannot be shown to be ours, so it is dropped as well.
        if (uri && is_own_document(guard->origin, uri)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// window.open: no second window ever; a web or mail address goes outside.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    open_outside(action);
    // A null return tells WebKit that no new view was made.
    return nullptr;
}

}  // namespace

void guard_navigation(WebKitWebView* view, const std::string& origin, const std::string& policy) {
    auto* guard = new Guard{origin, frame_sources(policy)};
    // The destroy notify frees the Guard when the handler goes away, with the view at the latest,
    // so the pointer holds for every callback.
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), guard,
                          [](gpointer data, GClosure*) { delete static_cast<Guard*>(data); }, GConnectFlags(0));
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace shell
