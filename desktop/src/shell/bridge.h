// The command bridge between the page and native code: an injected script
// (bridge.js) sends {secret, cmd, args} as JSON text; the answer is an
// envelope {ok, value|error} from which the page's promise resolves with a
// JSON value or rejects with a plain text.
//
// Every call is posted to a script-message handler. A short one goes whole.
// A long one (a file's contents) goes in parts of a few megabytes, each with
// the secret, so the main thread only ever turns one part into UTF-8 at a
// time; the parts are joined and read off it. The calls are routed in the
// order the page sent them.
//
// A call whose answer may be the size of a file asks for it by fetch: the
// message reply is then a one-time token, and the page GETs the answer from
// the bridge's scheme as a response body, which WebKit hands over as it is
// read. As a message reply it would become a string in this process's own
// script engine, kept until that engine next collects.
//
// No request body to the bridge's own scheme is ever read: WebKit has no way
// to tell a Blob body before it is asked for it, and asking for one kills
// this process. Only those GETs of kept answers are served.
#pragma once

#include <cstdint>
#include <functional>
#include <chrono>
#include <map>
#include <optional>
#include <string_view>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/arrival_order.h"
#include "shell/invoke.h"
#include "shell/invoke_message.h"
#include "shell/long_calls.h"

namespace shell {

// The bridge's own scheme: only GETs of kept answers are served; every other
// request is refused unread.
inline constexpr const char* kBridgeScheme = "ipc";

class Bridge {
public:
    // Routes one call; the resolver answers it now or later, from any thread.
    using Router = std::function<void(const std::string& command, Json args, Resolver resolver)>;

    // `allowed_origin` is the only origin whose top frame gets the bridge, e.g.
    // "quorvane://localhost".
    Bridge(std::string allowed_origin, Router router, LongCalls::Limits long_calls = {});
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Adds the script and the message handler to a view's content manager,
    // and the bridge's scheme to the view's web context.
    void attach(WebKitUserContentManager* manager, WebKitWebView* view);

    // Calls the page's listeners of `event` in every attached view. Any thread.
    void emit(const std::string& event, const EventPayload& payload);

    const std::string& allowed_origin() const { return allowed_origin_; }

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(JSCValue* value, WebKitScriptMessageReply* reply);
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    // Keeps an answer for the page to fetch once; returns its token. Main thread.
    std::string keep_reply(std::string envelope);
    // Takes the answer kept under a "/reply/<token>" path. Main thread.
    std::optional<std::string> take_reply(std::string_view path);
    // One part of a long call: [<secret>:<call>:<part>:<parts>, bytes].
    void take_long_part(JSCValue* value, WebKitScriptMessageReply* reply);
    // Keeps a timer on the wait of the open long calls.
    void watch_long_call_wait();
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    bool from_own_page() const;
    // Routes a read call once every call that arrived before it is routed.
    void route_in_turn(std::uint64_t place, InvokeMessage message, Resolver resolver);

    std::string allowed_origin_;
    Router router_;
    std::string secret_;
    WebKitWebView* view_ = nullptr;
    ArrivalOrder order_;  // the main thread's
    LongCalls long_calls_;
    guint long_call_timer_ = 0;
    struct KeptReply {
        std::string envelope;
        std::chrono::steady_clock::time_point kept;
    };
    std::map<std::string, KeptReply> kept_replies_;  // the main thread's
};


// Envelope of a reply: {"ok":true,"value":<json>} or {"ok":false,"error":<json>}.
// The reply envelope {"ok":…,"value"|"error":json}, built in json's own
// buffer when it has room for kReplyEnvelopeRoom more characters (invoke.h).
std::string reply_envelope(bool ok, std::string json);

// The origin of a URI: "scheme://host[:port]".
std::string uri_origin(const std::string& uri);

}  // namespace shell
