/*
 * Carries commands from the program's own page to the router, and replies and events back.
 * attach() injects the page script with a secret made for this bridge; handle() and
 * take_long_part() accept only messages that open with it. Each accepted call holds a place in
 * order_, so calls reach the router in turn even when a long one is joined and parsed on another
 * thread. Replies may be produced on any thread but are handed to the page on the main thread,
 * either directly or as a token under which the page fetches the kept text.
 */
#include "shell/bridge.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "shell/bridge_js.h"
#include "shell/invoke_message.h"
#include "shell/json_writer.h"

namespace shell {

namespace {

constexpr const char* kHandlerName = "qvBridge";
constexpr const char* kSecretPlaceholder = "__QV_BRIDGE_SECRET__";

// 32 random bytes written as 64 hex digits plus the terminating null. Serves both as the bridge's
// secret and as the token of each kept reply.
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

// The reply and its context are used after the message handler has returned, so both are
// referenced here and released with the last copy. Sharing is needed because resolvers and
// main-thread steps hold copies of the target.
std::shared_ptr<ReplyTarget> reply_target(JSCValue* value, WebKitScriptMessageReply* reply) {
    return std::shared_ptr<ReplyTarget>(
        new ReplyTarget{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))},
        [](ReplyTarget* t) {
            webkit_script_message_reply_unref(t->reply);
            g_object_unref(t->context);
            delete t;
        });
}

// Runs the step on the thread of the default main context: at once when the caller already owns
// that context, else from the event loop. The step is on the heap and is deleted by the destroy
// callback after its single run. std::function needs copyable captures, which is why callers wrap
// move-only or large data in a shared_ptr.
void on_main(std::function<void()> step) {
    using Step = std::function<void()>;
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Step*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Step(std::move(step)), [](gpointer data) { delete static_cast<Step*>(data); });
}

// "<call>:<part>:<parts>", what follows the secret in a long call's part.
struct PartName {
    std::string call;
    std::size_t part = 0;
    std::size_t parts = 0;
};

// Split from the right, so the call's own name may contain colons: "a:b:0:3" gives call "a:b",
// part 0 of 3. An empty call name, a missing field, a sign, trailing characters or a number too
// large for size_t gives no result. Whether part is below parts is not checked here.
std::optional<PartName> read_part_name(std::string_view text) {
    const auto last = text.rfind(':');
    const auto middle = last == std::string_view::npos || last == 0 ? std::string_view::npos : text.rfind(':', last - 1);
    if (middle == std::string_view::npos || middle == 0) return std::nullopt;
    PartName name{std::string(text.substr(0, middle))};
    const auto number = [](std::string_view digits, std::size_t& out) {
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        return !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
    };
    if (!number(text.substr(middle + 1, last - middle - 1), name.part) || !number(text.substr(last + 1), name.parts))
        return std::nullopt;
    return name;
}

// A string's length in UTF-16 units, read without making a copy of it.
std::size_t string_length(JSCValue* text) {
    JSCValue* length_of = jsc_context_evaluate(jsc_value_get_context(text), "(s) => s.length", -1);
    JSCValue* length = length_of ? jsc_value_function_call(length_of, JSC_TYPE_VALUE, text, G_TYPE_NONE) : nullptr;
    const double units = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
    if (length) g_object_unref(length);
    if (length_of) g_object_unref(length_of);
    return static_cast<std::size_t>(units);
}

// Text that could not be a call of the page's bridge (no part is longer)
// is not even turned into UTF-8.
bool too_long_to_read(JSCValue* text) {
    // Compares UTF-16 units with a limit in bytes. That never turns away text that would fit,
    // because each unit takes at least one byte in UTF-8; text that passes may still be over the
    // limit once converted.
    return string_length(text) > kMaxPartBytes;
}

// Main thread.
void deliver(const ReplyTarget& target, const std::string& envelope) {
    // The bytes only borrow the envelope's memory, so the envelope has to stay alive until the
    // JavaScript string has been made.
    GBytes* bytes = g_bytes_new_static(envelope.data(), envelope.size());
    JSCValue* value = jsc_value_new_string_from_bytes(target.context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(target.reply, value);
    g_object_unref(value);
}

// Can be called from any thread. The Delivery owns the envelope and a share of the target until
// the main thread has handed the reply over.
void deliver_on_main(std::shared_ptr<ReplyTarget> target, std::string envelope) {
    auto* delivery = new Delivery{std::move(target), std::move(envelope)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* d = static_cast<Delivery*>(data);
            deliver(*d->target, d->envelope);
            return G_SOURCE_REMOVE;
        },
        delivery, [](gpointer data) { delete static_cast<Delivery*>(data); });
}

// An answer kept for fetching that nobody fetched within this time, or
// beyond this many, is dropped: the page that asked is gone.
constexpr auto kKeptReplyLife = std::chrono::seconds(60);
constexpr std::size_t kMaxKeptReplies = 32;
constexpr std::string_view kReplyPath = "/reply/";

}  // namespace

std::string uri_origin(const std::string& uri) {
    auto scheme_end = uri.find("://");
    if (scheme_end == std::string::npos) return {};
    auto host_end = uri.find_first_of("/?#", scheme_end + 3);
    return uri.substr(0, host_end);
}

Bridge::Bridge(std::string allowed_origin, Router router, LongCalls::Limits long_calls)
    : allowed_origin_(std::move(allowed_origin)),
      router_(std::move(router)),
      secret_(random_secret()),
      long_calls_(order_, long_calls) {}

Bridge::~Bridge() {
    // The timer's callback holds a bare pointer to this bridge, so it must not fire after the
    // bridge is gone.
    if (long_call_timer_) g_source_remove(long_call_timer_);
}

void Bridge::attach(WebKitUserContentManager* manager, WebKitWebView* view) {
    view_ = view;
    std::string source = kBridgeScript;
    // The script must contain the placeholder, or replace() throws; only its first occurrence is
    // filled in.
    source.replace(source.find(kSecretPlaceholder), std::string(kSecretPlaceholder).size(), secret_);
    const std::string allow = allowed_origin_ + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    // Injected at document start, before the page's own scripts run, and only into the top frame
    // of pages under the allowed origin, so frames and foreign pages are not given the secret.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
    // A new page never finishes the long calls of the one before.
    g_signal_connect(view, "load-changed", G_CALLBACK(&Bridge::on_load_changed), this);
    // The detail after "::" has to match kHandlerName, or no message arrives.
    g_signal_connect(manager, "script-message-with-reply-received::qvBridge", G_CALLBACK(&Bridge::on_message), this);

#ifdef QV_AUTOMATION
    // Test builds only: the tests play a script that has learnt the secret.
    if (GApplication* app = g_application_get_default()) {
        GSimpleAction* known = g_simple_action_new_stateful("bridge-secret", nullptr, g_variant_new_string(secret_.c_str()));
        g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(known));
        g_object_unref(known);
    }
#endif
    WebKitWebContext* context = webkit_web_view_get_context(view);
    webkit_web_context_register_uri_scheme(context, kBridgeScheme, &Bridge::on_scheme_request, this, nullptr);
    // Secure, or a secure page may not fetch from it; CORS-enabled, or the
    // page could not read the answer.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kBridgeScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kBridgeScheme);
}

// Wraps text that is already JSON and escapes nothing, so a plain message must be quoted by the
// caller first. For a success, "null" becomes {"ok":true,"value":null}. Room for both ends is
// reserved in one step, so a large reply is reallocated at most once, and not at all if its writer
// left kReplyEnvelopeRoom spare.
std::string reply_envelope(bool ok, std::string json) {
    const std::string_view opening = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
    static_assert(sizeof "{\"ok\":false,\"error\":}" - 1 <= kReplyEnvelopeRoom);
    if (json.capacity() < json.size() + opening.size() + 1) json.reserve(json.size() + opening.size() + 1);
    json.insert(0, opening);
    json += '}';
    return json;
}

// Main thread only, as order_ belongs to it. A refused call also waits for its turn before it is
// rejected. The message is shared because the route must be copyable; the route runs once, so it
// may move the arguments out.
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

// Looks at the address the view shows now, not at the sender, so it is asked again for each
// message and each event. False before attach() and while the view has no address.
bool Bridge::from_own_page() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri && uri_origin(uri) == allowed_origin_;
}

void Bridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Anything without this run's secret (a frame, a foreign page, a raw post)
    // is dropped: no command runs and no answer is given (WebKit then settles
    // the sender's promise with undefined).
    if (!from_own_page()) return;
    // A string is a whole call; an array is one part of a long call, with its name first and its
    // text second.
    if (jsc_value_is_array(value)) return take_long_part(value, reply);
    if (!jsc_value_is_string(value) || too_long_to_read(value)) return;
    char* utf8 = jsc_value_to_string(value);
    const std::string_view text(utf8 ? utf8 : "");
    if (!opens_with_secret(text, secret_)) return g_free(utf8);
    // The place is taken only after the secret has matched, so a dropped message never holds up
    // the line. From here on the place must reach order_.ready(), or all later calls would wait
    // behind it.
    const std::uint64_t place = order_.arrive();
    InvokeMessage message = read_invoke_message(text);
    // The text is a view into this buffer, so it is freed only after the message has been read.
    g_free(utf8);

    auto target = reply_target(value, reply);
    // The envelope is written around the reply's JSON text on whichever
    // thread answers; only handing it to the page waits for the main thread.
    Resolver resolver = message.reply_by_fetch
        ? Resolver::with_text([this, target](bool ok, std::string json) {
              auto envelope = std::make_shared<std::string>(reply_envelope(ok, std::move(json)));
              on_main([this, target, envelope] {
                  deliver(*target, "{\"ok\":true,\"fetch\":\"" + keep_reply(std::move(*envelope)) + "\"}");
              });
          })
        : Resolver::with_text([target](bool ok, std::string json) {
              deliver_on_main(target, reply_envelope(ok, std::move(json)));
          });
    route_in_turn(place, std::move(message), std::move(resolver));
}

void Bridge::take_long_part(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Releases the two array elements on every way out of the method, the early returns included.
    struct Owned {
        JSCValue* value;
        ~Owned() {
            if (value) g_object_unref(value);
        }
    };
    const Owned head{jsc_value_object_get_property_at_index(value, 0)};
    const Owned body{jsc_value_object_get_property_at_index(value, 1)};
    if (!head.value || !body.value || !jsc_value_is_string(head.value) || !jsc_value_is_string(body.value) ||
        too_long_to_read(head.value))
        return;
    char* head_text = jsc_value_to_string(head.value);
    const std::string name_text(head_text ? head_text : "");
    g_free(head_text);
    // The size test comes first so that the separator and the comparison stay inside the text.
    // sodium_memcmp takes the same time wherever the first difference is, so timing tells nothing
    // about the secret.
    const bool secret_given = name_text.size() > secret_.size() && name_text[secret_.size()] == ':' &&
                              sodium_memcmp(name_text.data(), secret_.data(), secret_.size()) == 0;
    if (!secret_given) return;
    const auto name = read_part_name(std::string_view(name_text).substr(secret_.size() + 1));
    if (!name) return;

    auto target = reply_target(value, reply);
    LongCalls::Taken taken;
    if (too_long_to_read(body.value)) {
        // Longer in characters is longer in bytes too: refused unread.
        taken = long_calls_.refuse_part(name->call, "a part of the call is too long");
    } else {
        GBytes* utf8 = jsc_value_to_string_as_bytes(body.value);
        gsize size = 0;
        const auto* data = utf8 ? static_cast<const char*>(g_bytes_get_data(utf8, &size)) : nullptr;
        taken = long_calls_.take(name->call, name->part, name->parts, std::string_view(data ? data : "", size),
                                 LongCalls::Clock::now());
        if (utf8) g_bytes_unref(utf8);
    }
    // The part may have started, finished or ended a call, so the timer is set again for whichever
    // deadline is next.
    watch_long_call_wait();
    std::string refusal;
    switch (taken.kind) {
        case LongCalls::Taken::Kind::Refused:
            // The refusal is plain text and has to become a JSON string before it goes into the
            // envelope.
            append_json_string(refusal, taken.refusal);
            return deliver_on_main(target, reply_envelope(false, std::move(refusal)));
        // More parts are still to come: this part is acknowledged with null, and the command's own
        // reply answers the part that completes the call.
        case LongCalls::Taken::Kind::Joined:
            return deliver_on_main(target, reply_envelope(true, "null"));
        case LongCalls::Taken::Kind::Whole:
            break;
    }
    Resolver resolver = Resolver::with_text([target](bool ok, std::string json) {
        deliver_on_main(target, reply_envelope(ok, std::move(json)));
    });
    // Joined and read off the main thread. The text opens with the secret
    // again, as every message does; one that does not is dropped unanswered.
    const std::uint64_t place = taken.place;
    auto read = [this, place, resolver, parts = std::move(taken.parts)]() mutable {
        auto message = std::make_shared<InvokeMessage>();
        bool opens = false;
        try {
            std::size_t size = 0;
            for (const auto& part : parts) size += part.size();
            std::string text;
            text.reserve(size);
            for (auto& part : parts) {
                text += part;
                // Frees each part as soon as it has been appended, so the memory held by the parts
                // shrinks while the text fills up.
                std::string().swap(part);
            }
            opens = opens_with_secret(text, secret_);
            if (opens) *message = read_invoke_message_in_place(std::move(text));
        } catch (const std::bad_alloc&) {
            // Every part's name has already shown the secret, so the sender may be told. Setting
            // opens sends the refusal through the normal route and rejects the call in its turn.
            opens = true;
            message->refusal = "out of memory";
        }
        // An empty route gives the place up so that later calls can go on. It is posted to the
        // main thread because order_ is not for use from this one.
        if (!opens) return on_main([this, place] { order_.ready(place, {}); });
        on_main([this, place, message, resolver] { route_in_turn(place, std::move(*message), resolver); });
    };
    try {
        std::thread(std::move(read)).detach();
    } catch (const std::system_error&) {
        // No thread means no reader to report back, so the place is given up here, or every later
        // call would stay in line.
        order_.ready(place, {});
    }
}

// Keeps at most one timer, set for the earliest deadline among the unfinished long calls, and none
// when no deadline is left. Called after anything that can change that deadline.
void Bridge::watch_long_call_wait() {
    if (long_call_timer_) g_source_remove(long_call_timer_);
    long_call_timer_ = 0;
    const auto next = long_calls_.next_deadline();
    if (!next) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - LongCalls::Clock::now()).count();
    // The cast cuts off fractions, so one millisecond is added to keep the timer from firing
    // early: 1499.6 ms left becomes 1499, then 1500. A deadline already past gives 1 ms.
    long_call_timer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<long long>(left, 0) + 1),
        [](gpointer self) -> gboolean {
            auto* bridge = static_cast<Bridge*>(self);
            // Cleared first because this source ends by returning G_SOURCE_REMOVE; otherwise
            // watch_long_call_wait() would try to remove it as well.
            bridge->long_call_timer_ = 0;
            bridge->long_calls_.expire(LongCalls::Clock::now());
            bridge->watch_long_call_wait();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

// Old replies are cleared only when a new one is kept, not by a timer. At 32 entries the oldest
// goes first, so there are never more than 32 after the insertion.
std::string Bridge::keep_reply(std::string envelope) {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(kept_replies_, [now](const auto& kept) { return now - kept.second.kept > kKeptReplyLife; });
    while (kept_replies_.size() >= kMaxKeptReplies) {
        kept_replies_.erase(std::min_element(kept_replies_.begin(), kept_replies_.end(), [](const auto& a, const auto& b) {
            return a.second.kept < b.second.kept;
        }));
    }
    std::string token = random_secret();
    kept_replies_[token] = KeptReply{std::move(envelope), now};
    return token;
}

// A token works once: the entry is erased as its text is handed out, and a second fetch finds
// nothing. A path without the "/reply/" prefix or with an unknown token gives no result.
std::optional<std::string> Bridge::take_reply(std::string_view path) {
    if (path.substr(0, kReplyPath.size()) != kReplyPath) return std::nullopt;
    const auto found = kept_replies_.find(std::string(path.substr(kReplyPath.size())));
    if (found == kept_replies_.end()) return std::nullopt;
    std::string envelope = std::move(found->second.envelope);
    kept_replies_.erase(found);
    return envelope;
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // Acts only at the start of a load, so the later stages of the same load do not discard what
    // the new page has begun.
    if (event != WEBKIT_LOAD_STARTED) return;
    auto* bridge = static_cast<Bridge*>(self);
    bridge->kept_replies_.clear();
    bridge->long_calls_.drop_all();
    bridge->watch_long_call_wait();
}

void Bridge::emit(const std::string& event, const EventPayload& payload) {
    struct Emission {
        Bridge* bridge;
        std::string event;
        std::string payload;
    };
    // The payload becomes text on the calling thread, so nothing refers to the caller's object
    // later. Invalid UTF-8 is replaced instead of making dump() throw.
    auto* emission = new Emission{this, event, payload.dump(-1, ' ', false, Json::error_handler_t::replace)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* e = static_cast<Emission*>(data);
            // Checked at delivery, not when the event is emitted, because the view may have moved
            // to another page in between; the event is then dropped.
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
