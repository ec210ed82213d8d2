// The command bridge between the page and native code: an injected script
// (bridge.js) posts {secret, cmd, args} to one message handler; the answer is
// an envelope {ok, value|error} from which the page's promise resolves with a
// JSON value or rejects with a plain text.
#pragma once

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/invoke.h"

namespace shell {

class Bridge {
public:
    // Routes one call; the resolver answers it now or later, from any thread.
    using Router = std::function<void(const std::string& command, Json args, Resolver resolver)>;

    // `allowed_origin` is the only origin whose top frame gets the bridge, e.g.
    // "quorvane://localhost".
    Bridge(std::string allowed_origin, Router router);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Adds the script and the message handler to a view's content manager.
    void attach(WebKitUserContentManager* manager, WebKitWebView* view);

    // Calls the page's listeners of `event` in every attached view. Any thread.
    void emit(const std::string& event, const EventPayload& payload);

    const std::string& allowed_origin() const { return allowed_origin_; }

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(JSCValue* value, WebKitScriptMessageReply* reply);
    bool from_own_page() const;

    std::string allowed_origin_;
    Router router_;
    std::string secret_;
    WebKitWebView* view_ = nullptr;
};

// The origin of a URI: "scheme://host[:port]".
std::string uri_origin(const std::string& uri);

}  // namespace shell
