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
// No request body to the bridge's own scheme is ever read: WebKit has no way
// to tell a Blob body before it is asked for it, and asking for one kills
// this process.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/arrival_order.h"
#include "shell/invoke.h"
#include "shell/invoke_message.h"
#include "shell/long_calls.h"

namespace shell {

// The bridge's own scheme: every request to it is refused unread.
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
    static void on_post(WebKitURISchemeRequest* request, gpointer self);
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
};


// Envelope of a reply: {"ok":true,"value":<json>} or {"ok":false,"error":<json>}.
std::string reply_envelope(bool ok, std::string json);

// The origin of a URI: "scheme://host[:port]".
std::string uri_origin(const std::string& uri);

}  // namespace shell
