#include "shell/bridge.h"

#include <sodium.h>

#include "shell/bridge_js.h"
#include "shell/invoke_message.h"

namespace shell {

namespace {

constexpr const char* kHandlerName = "qvBridge";
constexpr const char* kSecretPlaceholder = "__QV_BRIDGE_SECRET__";

std::string random_secret() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

// One reply travels back to the main thread with its JavaScript context.
struct ReplyTarget {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

struct Delivery {
    std::shared_ptr<ReplyTarget> target;
    std::string envelope;
};

void deliver_on_main(std::shared_ptr<ReplyTarget> target, std::string envelope) {
    auto* delivery = new Delivery{std::move(target), std::move(envelope)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* d = static_cast<Delivery*>(data);
            GBytes* bytes = g_bytes_new_static(d->envelope.data(), d->envelope.size());
            JSCValue* value = jsc_value_new_string_from_bytes(d->target->context, bytes);
            g_bytes_unref(bytes);
            webkit_script_message_reply_return_value(d->target->reply, value);
            g_object_unref(value);
            return G_SOURCE_REMOVE;
        },
        delivery, [](gpointer data) { delete static_cast<Delivery*>(data); });
}

}  // namespace

std::string uri_origin(const std::string& uri) {
    auto scheme_end = uri.find("://");
    if (scheme_end == std::string::npos) return {};
    auto host_end = uri.find_first_of("/?#", scheme_end + 3);
    return uri.substr(0, host_end);
}

Bridge::Bridge(std::string allowed_origin, Router router, unsigned part_wait_seconds)
    : allowed_origin_(std::move(allowed_origin)),
      router_(std::move(router)),
      secret_(random_secret()),
      part_wait_seconds_(part_wait_seconds) {}

void Bridge::attach(WebKitUserContentManager* manager, WebKitWebView* view) {
    view_ = view;
    std::string source = kBridgeScript;
    source.replace(source.find(kSecretPlaceholder), std::string(kSecretPlaceholder).size(), secret_);
    const std::string allow = allowed_origin_ + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::qvBridge", G_CALLBACK(&Bridge::on_message), this);

    WebKitWebContext* context = webkit_web_view_get_context(view);
    webkit_web_context_register_uri_scheme(context, kBridgeScheme, &Bridge::on_post, this, nullptr);
    // Secure, or a secure page may not fetch from it; CORS-enabled, or the
    // page could not read the answer.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kBridgeScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kBridgeScheme);
}

std::string reply_envelope(bool ok, std::string json) {
    const std::string_view opening = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
    static_assert(sizeof "{\"ok\":false,\"error\":}" - 1 <= kReplyEnvelopeRoom);
    if (json.capacity() < json.size() + opening.size() + 1) json.reserve(json.size() + opening.size() + 1);
    json.insert(0, opening);
    json += '}';
    return json;
}

void Bridge::route_in_turn(std::uint64_t place, InvokeMessage message, Resolver resolver) {
    auto call = std::make_shared<InvokeMessage>(std::move(message));
    order_.ready(place, [this, call, resolver = std::move(resolver)] {
        if (call->refusal) return resolver.reject(*call->refusal);
        router_(call->command, std::move(call->args), resolver);
    });
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
    static_cast<Bridge*>(self)->handle(value, reply);
    return TRUE;  // answered now or later through the reply
}

bool Bridge::from_own_page() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri && uri_origin(uri) == allowed_origin_;
}

void Bridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Anything without this run's secret (a frame, a foreign page, a raw post)
    // is dropped: no command runs and no answer is given (WebKit then settles
    // the sender's promise with undefined).
    if (!from_own_page() || !jsc_value_is_string(value)) return;
    char* utf8 = jsc_value_to_string(value);
    const std::string_view text(utf8 ? utf8 : "");
    if (!opens_with_secret(text, secret_)) return g_free(utf8);
    const std::uint64_t place = order_.arrive();
    InvokeMessage message = read_invoke_message(text);
    g_free(utf8);

    auto target = std::shared_ptr<ReplyTarget>(
        new ReplyTarget{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))},
        [](ReplyTarget* t) {
            webkit_script_message_reply_unref(t->reply);
            g_object_unref(t->context);
            delete t;
        });
    // The envelope is written around the reply's JSON text on whichever
    // thread answers; only handing it to the page waits for the main thread.
    Resolver resolver = Resolver::with_text([target](bool ok, std::string json) {
        deliver_on_main(target, reply_envelope(ok, std::move(json)));
    });
    route_in_turn(place, std::move(message), std::move(resolver));
}

void Bridge::emit(const std::string& event, const EventPayload& payload) {
    struct Emission {
        Bridge* bridge;
        std::string event;
        std::string payload;
    };
    auto* emission = new Emission{this, event, payload.dump(-1, ' ', false, Json::error_handler_t::replace)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* e = static_cast<Emission*>(data);
            if (!e->bridge->view_ || !e->bridge->from_own_page()) return G_SOURCE_REMOVE;
            GVariantDict dict;
            g_variant_dict_init(&dict, nullptr);
            g_variant_dict_insert(&dict, "event", "s", e->event.c_str());
            g_variant_dict_insert(&dict, "payload", "s", e->payload.c_str());
            // Arguments, never spliced into script text.
            webkit_web_view_call_async_javascript_function(
                e->bridge->view_,
                "const q = window.__QV_INTERNALS__; if (q) q.__emit(event, payload);", -1,
                g_variant_dict_end(&dict), nullptr, nullptr, nullptr, nullptr, nullptr);
            return G_SOURCE_REMOVE;
        },
        emission, [](gpointer data) { delete static_cast<decltype(emission)>(data); });
}

}  // namespace shell
