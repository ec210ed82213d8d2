// The command bridge between the page and native code: an injected script
// (bridge.js) sends {secret, cmd, args} as JSON text; the answer is an
// envelope {ok, value|error} from which the page's promise resolves with a
// JSON value or rejects with a plain text.
//
// Two ways carry a call. A short one is posted to a script-message handler.
// A long one (a file's contents) is the body of a POST to the bridge's own
// scheme: WebKit hands that body over as a stream, read off the main thread,
// where a posted message would first be copied several times over and then
// turned into text on the main thread. Both ways hold the secret and are
// routed in the order the page sent them.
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

namespace shell {

// The scheme whose POST bodies carry long calls.
inline constexpr const char* kBridgeScheme = "ipc";
// A long call whose next part does not come within this time is dropped,
// so that the calls sent after it are not held up for ever.
inline constexpr unsigned kPartWaitSeconds = 30;

class Bridge {
public:
    // Routes one call; the resolver answers it now or later, from any thread.
    using Router = std::function<void(const std::string& command, Json args, Resolver resolver)>;

    // `allowed_origin` is the only origin whose top frame gets the bridge, e.g.
    // "quorvane://localhost".
    Bridge(std::string allowed_origin, Router router, unsigned part_wait_seconds = kPartWaitSeconds);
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
    void handle_post(WebKitURISchemeRequest* request);
    struct PostedCall;
    struct PostedPart;
    // A part has been read (or refused): it joins its call in order, and the
    // call goes ahead once whole.
    void take_part(const std::string& key, std::unique_ptr<PostedPart> part);
    void drop_posted_call(const std::string& key);
    bool from_own_page() const;
    // Routes a read call once every call that arrived before it is routed.
    void route_in_turn(std::uint64_t place, InvokeMessage message, Resolver resolver);

    std::string allowed_origin_;
    Router router_;
    std::string secret_;
    WebKitWebView* view_ = nullptr;
    unsigned part_wait_seconds_;
    ArrivalOrder order_;  // the main thread's
    std::map<std::string, std::shared_ptr<PostedCall>> posted_calls_;  // calls whose parts are still coming
};


// Envelope of a reply: {"ok":true,"value":<json>} or {"ok":false,"error":<json>}.
// The reply envelope {"ok":…,"value"|"error":json}, built in json's own
// buffer when it has room for kReplyEnvelopeRoom more characters (invoke.h).
std::string reply_envelope(bool ok, std::string json);

// The origin of a URI: "scheme://host[:port]".
std::string uri_origin(const std::string& uri);

}  // namespace shell
