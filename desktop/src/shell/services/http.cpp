/*
 * Carries out HTTP requests for the page over one libsoup session, in steps joined by numeric ids.
 * fetch validates and stores a message, fetch_send sends it and answers with the response head and
 * a second id, and fetch_read_body trades that id for the body as base64. Signal handlers on the
 * message test its hops against the permission's URL scope. Bodies are read ahead up to a limit,
 * and a timer drops those nobody asks for. Callbacks hold the shared State weakly, so they can
 * outlive Http.
 */
#include "shell/services/http.h"

#include <cstdint>
#include <map>
#include <optional>

#include <libsoup/soup.h>
#include <sodium.h>

#include "shell/acl.h"
#include "shell/app.h"

namespace shell::services {

namespace {

// unique_ptr does not call its deleter on null, so a failed parse needs no check here.
struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// Percent escapes in the path stay as written, so scope patterns are compared with the escaped
// form. Null means the text did not parse; the reason is not kept.
UriPtr parse_uri(const std::string& text) {
    return UriPtr(g_uri_parse(text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE),
                              nullptr));
}

std::string lower(const char* text) {
    std::string out = text ? text : "";
    for (char& c : out) c = g_ascii_tolower(c);
    return out;
}

// One pattern split like a URL; the "*" of a host or port cannot be parsed by
// GUri, so the pattern is taken apart by hand.
struct ScopePattern {
    std::string scheme, host, port, path;
};

bool split_pattern(const std::string& pattern, ScopePattern& out) {
    const auto scheme_end = pattern.find("://");
    if (scheme_end == std::string::npos) return false;
    out.scheme = lower(pattern.substr(0, scheme_end).c_str());
    const auto authority_start = scheme_end + 3;
    const auto path_start = pattern.find('/', authority_start);
    // Without a path, path_start is npos, and the unsigned difference still exceeds the text's
    // length, so substr takes all that remains.
    const std::string authority = pattern.substr(authority_start, path_start - authority_start);
    out.path = path_start == std::string::npos ? "/" : pattern.substr(path_start);
    const auto colon = authority.rfind(':');
    out.host = lower(authority.substr(0, colon).c_str());
    out.port = colon == std::string::npos ? "" : authority.substr(colon + 1);
    return !out.host.empty();
}

bool is_token_char(unsigned char c) {
    return g_ascii_isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Used for methods and header names. Empty text, spaces, colons, control characters and non-ASCII
// bytes fail, so a name cannot spill into the rest of its line.
bool valid_token(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!is_token_char(c)) return false;
    return true;
}

// A line break would end the header early and a NUL would cut the C string given to libsoup. An
// empty value is allowed.
bool valid_header_value(const std::string& text) {
    for (unsigned char c : text)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

std::string to_base64(const void* data, size_t size) {
    // The macro's length includes the NUL: five bytes need 8 characters plus 1, so 9 are allocated
    // and 8 remain after the resize.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

bool from_base64(const std::string& text, std::string& out) {
    // Four characters decode to at most three bytes, and the extra three cover an incomplete last
    // group: 10 characters get 10 / 4 * 3 + 3 = 9 bytes.
    out.resize(text.size() / 4 * 3 + 3);
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, sodium stops at the first character it cannot use without failing, so
    // comparing end with the text's end is what refuses trailing characters. No characters are
    // ignored, so line breaks are refused too.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return false;
    out.resize(length);
    return true;
}

template <class T>
struct GObjectDeleter {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Returns a copy of the message, so callers may free the error afterwards; they remain its owner.
std::string error_text(GError* error, const char* fallback) {
    if (!error) return fallback;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return "request cancelled";
    return error->message;
}

}  // namespace

// A URL is in scope when one pattern matches its scheme, host, port and path together; query and
// fragment play no part. An empty pattern list admits nothing. fetch calls this before building a
// message, and check_hop calls it again during sending.
bool url_in_scope(const std::vector<std::string>& patterns, const std::string& url) {
    UriPtr uri = parse_uri(url);
    if (!uri || !g_uri_get_host(uri.get())) return false;
    const std::string scheme = lower(g_uri_get_scheme(uri.get()));
    const std::string host = lower(g_uri_get_host(uri.get()));
    // Other schemes use -1, the value GUri also gives for "no port", so such a URL without a port
    // counts as being on its default port.
    const int default_port = scheme == "https" ? 443 : scheme == "http" ? 80 : -1;
    int port = g_uri_get_port(uri.get());
    if (port == -1) port = default_port;
    const bool is_default_port = port == default_port;
    std::string path = g_uri_get_path(uri.get());
    if (path.empty()) path = "/";
    if (host.empty() || host.front() == '.') return false;
    for (const auto& text : patterns) {
        ScopePattern pattern;
        if (!split_pattern(text, pattern) || pattern.scheme != scheme) continue;
        if (!url_matches(pattern.host, host)) continue;
        const bool port_ok = pattern.port.empty()  ? is_default_port
                             : pattern.port == "*" ? true
                                                   : url_matches(pattern.port, std::to_string(port));
        if (!port_ok) continue;
        if (!url_matches(pattern.path, path)) continue;
        return true;
    }
    return false;
}

// One response body, read ahead into memory from the moment its head arrives.
struct ResponseBody {
    GPtr<GInputStream> stream;  // null once read to its end or released
    GPtr<GCancellable> cancellable;
    std::string bytes;
    bool reading = false;   // a read is in flight
    bool complete = false;  // the end was reached
    bool released = false;  // dropped: nothing may answer any more
    std::optional<std::string> error;
    std::optional<Resolver> claim;  // the page's fetch_read_body, once asked
    guint timer = 0;                // release of a body nobody asked for
};

// State has no lock, so commands and GLib callbacks must run on the same thread. A request's id
// moves from requests to in_flight; its body then gets a new id from the same counter, so ids of
// the two kinds do not overlap.
struct Http::State {
    SoupSession* session = nullptr;
    HttpBodyLimits limits;
    std::uint32_t next_rid = 1;
    // Built by fetch, waiting for fetch_send.
    std::map<std::uint32_t, GPtr<SoupMessage>> requests;
    // Sent, waiting for the response head.
    std::map<std::uint32_t, GPtr<GCancellable>> in_flight;
    // Response bodies the page has not taken yet.
    std::map<std::uint32_t, std::shared_ptr<ResponseBody>> bodies;

    explicit State(HttpBodyLimits body_limits) : limits(body_limits) {
        session = soup_session_new();
        // This jar type keeps cookies in memory, shared by the requests of this session and gone
        // with it.
        soup_session_add_feature_by_type(session, SOUP_TYPE_COOKIE_JAR);
    }
    // Cancelled operations still call back later, when their weak pointers no longer lock. Timers
    // are removed through forget.
    ~State() {
        for (auto& [rid, cancellable] : in_flight) g_cancellable_cancel(cancellable.get());
        for (auto& [rid, body] : bodies) forget(*body);
        g_object_unref(session);
    }

    std::uint32_t rid() { return next_rid++; }

    // Stops a body for good; a read in flight closes the stream when it returns.
    static void forget(ResponseBody& body) {
        body.released = true;
        if (body.timer) g_source_remove(body.timer);
        body.timer = 0;
        body.bytes.clear();
        // clear() alone keeps the capacity, and a ChunkJob may hold this body until its read
        // returns.
        body.bytes.shrink_to_fit();
        // A GIO stream allows one pending operation at a time, so a close started now would be
        // refused; cancelling makes the read return sooner.
        if (body.reading) {
            g_cancellable_cancel(body.cancellable.get());
        } else if (body.stream) {
            // The pending close holds its own reference to the stream, so ours can go at once.
            g_input_stream_close_async(body.stream.get(), G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
            body.stream.reset();
        }
    }

    // An unknown id is ignored, so releasing a body twice does no harm.
    void release(std::uint32_t rid) {
        auto found = bodies.find(rid);
        if (found == bodies.end()) return;
        forget(*found->second);
        bodies.erase(found);
    }
};

namespace {

// Owned by on_sent. Keeps the message alive after it has left State::requests, because on_sent
// reads its refusal mark and response head.
struct SendJob {
    std::weak_ptr<Http::State> state;
    std::uint32_t rid;
    GPtr<SoupMessage> message;
    Resolver resolver;
};

// The shared body stays valid for the read even when its id has been erased from State meanwhile.
struct ChunkJob {
    std::weak_ptr<Http::State> state;
    std::uint32_t rid;
    std::shared_ptr<ResponseBody> body;
};

constexpr gsize kChunkSize = 64 * 1024;

void read_next_chunk(const std::shared_ptr<Http::State>& state, std::uint32_t rid,
                     const std::shared_ptr<ResponseBody>& body);

// Answers the page's read with everything read, once the body is complete.
void answer_claim(Http::State& state, std::uint32_t rid, ResponseBody& body) {
    // Does nothing until there is both a claim and an outcome. An error wins over bytes already
    // read, so the page does not get a truncated body as if it were whole.
    if (!body.claim) return;
    if (body.error) body.claim->reject(*body.error);
    else if (body.complete) body.claim->resolve(to_base64(body.bytes.data(), body.bytes.size()));
    else return;
    // Each body is answered once; a later read of this id is refused. Callers hold their own
    // shared_ptr, since this drops the map's.
    state.bodies.erase(rid);
}

// Releases a body nobody asked for once its time is up.
void arm_release(const std::shared_ptr<Http::State>& state, std::uint32_t rid, ResponseBody& body,
                 std::chrono::milliseconds after) {
    struct Timer {
        std::weak_ptr<Http::State> state;
        std::uint32_t rid;
    };
    // Keeps to one timer per body, so an older deadline cannot cut a newer one short.
    if (body.timer) g_source_remove(body.timer);
    // The destroy callback frees the Timer both when it fires and when g_source_remove ends it
    // early.
    body.timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(after.count()),
        [](gpointer data) -> gboolean {
            auto* timer = static_cast<Timer*>(data);
            if (auto state = timer->state.lock()) {
                // The body may already have been taken. Clearing its timer field before release
                // keeps forget from removing the source that is now running.
                if (auto found = state->bodies.find(timer->rid); found != state->bodies.end()) {
                    found->second->timer = 0;  // this source ends with the return below
                    state->release(timer->rid);
                }
            }
            return G_SOURCE_REMOVE;
        },
        new Timer{state, rid}, [](gpointer data) { delete static_cast<Timer*>(data); });
}

// Ends one read and chooses what follows: clean up after a dropped body, answer the claim, read
// on, or pause under a release timer.
void on_chunk(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ChunkJob> job(static_cast<ChunkJob*>(data));
    ResponseBody& body = *job->body;
    GError* error = nullptr;
    GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    // Must be cleared before any branch, since forget and fetch_read_body use it to tell whether a
    // callback is still due.
    body.reading = false;
    auto state = job->state.lock();
    if (body.released || !state) {
        if (chunk) g_bytes_unref(chunk);
        if (error) g_error_free(error);
        if (body.stream) g_input_stream_close_async(body.stream.get(), G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
        body.stream.reset();
        return;
    }
    // Null means failure, while the end of the stream arrives as an empty chunk. The error text
    // then stands for the outcome in answer_claim.
    if (!chunk) {
        body.error = error_text(error, "reading the response failed");
        if (error) g_error_free(error);
        body.stream.reset();
    } else {
        gsize size = 0;
        const void* bytes = g_bytes_get_data(chunk, &size);
        body.bytes.append(static_cast<const char*>(bytes), size);
        g_bytes_unref(chunk);
        // A short chunk is not the end: a 100 KiB body may come as 64 KiB, 36 KiB and then an
        // empty chunk, and only that last one completes it.
        if (size == 0) {
            body.complete = true;
            body.stream.reset();  // read to its end: the connection is free again
        }
    }
    // With a claim waiting, the read-ahead limit no longer applies.
    if (body.claim) {
        if (body.complete || body.error) answer_claim(*state, job->rid, body);
        else read_next_chunk(state, job->rid, job->body);
        return;
    }
    // A finished or failed body waits unread_expiry for the page. One that reached the limit stops
    // reading and waits paused_release; a claim resumes it. The limit is tested after appending,
    // so with 100 KiB reading goes on at 64 KiB and stops at 128 KiB.
    if (body.complete || body.error) {
        arm_release(state, job->rid, body, state->limits.unread_expiry);
    } else if (body.bytes.size() >= state->limits.read_ahead) {
        arm_release(state, job->rid, body, state->limits.paused_release);
    } else {
        read_next_chunk(state, job->rid, job->body);
    }
}

// Needs an open stream and no read in flight. on_chunk owns the job allocated here.
void read_next_chunk(const std::shared_ptr<Http::State>& state, std::uint32_t rid,
                     const std::shared_ptr<ResponseBody>& body) {
    body->reading = true;
    g_input_stream_read_bytes_async(body->stream.get(), kChunkSize, G_PRIORITY_DEFAULT, body->cancellable.get(),
                                    on_chunk, new ChunkJob{state, rid, body});
}

// Headers are an array of pairs because names may repeat, as Set-Cookie does. The URL is the
// message's current one, so after redirects it is the final address.
Json response_head(SoupMessage* message, std::uint32_t body_rid) {
    Json headers = Json::array();
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message));
    const char *name = nullptr, *value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) headers.push_back(Json::array({name, value}));
    char* url = g_uri_to_string(soup_message_get_uri(message));
    const char* reason = soup_message_get_reason_phrase(message);
    Json head = {{"status", soup_message_get_status(message)},
                 {"statusText", reason ? reason : ""},
                 {"url", url ? url : ""},
                 {"headers", std::move(headers)},
                 {"rid", body_rid}};
    g_free(url);
    return head;
}

// These keys attach data to the message itself, so the signal handlers find it without State and
// it is freed with the message.
constexpr const char* kScopeKey = "qv-url-scope";
constexpr const char* kCancelKey = "qv-cancellable";
constexpr const char* kRefusedKey = "qv-refused-url";

std::string uri_text(SoupMessage* message) {
    char* url = g_uri_to_string(soup_message_get_uri(message));
    std::string text = url ? url : "";
    g_free(url);
    return text;
}

std::string scope_refusal(const std::string& url) {
    return "url not allowed on the configured scope: " + url;
}

// Runs before each hop goes out, the first and every redirect: a hop outside
// the scope ends the request before anything is sent to it.
void check_hop(SoupMessage* hop, gpointer) {
    const auto* scope = static_cast<const std::vector<std::string>*>(g_object_get_data(G_OBJECT(hop), kScopeKey));
    const std::string url = uri_text(hop);
    // A message without a scope is refused like one outside it.
    if (scope && url_in_scope(*scope, url)) return;
    // Both signals can report the same hop, so the first refused URL is kept.
    if (!g_object_get_data(G_OBJECT(hop), kRefusedKey))
        g_object_set_data_full(G_OBJECT(hop), kRefusedKey, g_strdup(url.c_str()), g_free);
    if (auto* cancellable = static_cast<GCancellable*>(g_object_get_data(G_OBJECT(hop), kCancelKey)))
        g_cancellable_cancel(cancellable);
}

// Ends a send with one answer: a refusal, an error, or the response head. The id leaves in_flight
// first, so a late fetch_cancel finds nothing to cancel.
void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SendJob> job(static_cast<SendJob*>(data));
    GError* error = nullptr;
    GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    auto state = job->state.lock();
    if (state) state->in_flight.erase(job->rid);
    // Tested before the error, because check_hop refuses by cancelling and the page would
    // otherwise read "request cancelled" instead of the refused URL.
    if (const auto* refused = static_cast<const char*>(g_object_get_data(G_OBJECT(job->message.get()), kRefusedKey))) {
        if (stream) {
            g_input_stream_close_async(stream, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
            g_object_unref(stream);
        }
        if (error) g_error_free(error);
        job->resolver.reject(scope_refusal(refused));
        return;
    }
    if (!stream) {
        job->resolver.reject(error_text(error, "request failed"));
        if (error) g_error_free(error);
        return;
    }
    if (!state) {
        g_object_unref(stream);
        job->resolver.reject("request cancelled");
        return;
    }
    // The body gets its own id and cancellable, since those of the send have served their purpose.
    // It is stored before the head is resolved, so the id is valid when the page receives it.
    const std::uint32_t body_rid = state->rid();
    auto body = std::make_shared<ResponseBody>();
    body->stream.reset(stream);
    body->cancellable.reset(g_cancellable_new());
    state->bodies.emplace(body_rid, body);
    job->resolver.resolve(response_head(job->message.get(), body_rid));
    read_next_chunk(state, body_rid, body);
}

bool read_rid(const Json& args, std::uint32_t& rid, std::string& error) {
    // The upper bound guards the conversion below: 4294967297 would otherwise become 1 and name
    // another resource. Fractions, negative numbers and text are refused as well.
    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_integer() || args["rid"] < 0 ||
        args["rid"] > UINT32_MAX) {
        error = "rid must be a resource id";
        return false;
    }
    rid = args["rid"].get<std::uint32_t>();
    return true;
}

std::string invalid_rid(std::uint32_t rid) {
    return "resource id " + std::to_string(rid) + " is invalid";
}

}  // namespace

// Shared ownership is what lets jobs take weak pointers to the state.
Http::Http(HttpBodyLimits limits) : state_(std::make_shared<State>(limits)) {}

Http::~Http() = default;

void Http::start(App& app) {
    set_user_agent(app.context().identity.product_name + "/" + app.context().identity.version);
}

void Http::set_user_agent(const std::string& user_agent) {
    g_object_set(state_->session, "user-agent", user_agent.c_str(), nullptr);
}

// True means the command was answered or a callback will answer it; false leaves an unknown
// command to the caller.
bool Http::handle(const std::string& command, Invoke& invoke, const AclEntry& permission) {
    const Json& args = invoke.args;
    const Resolver& resolver = invoke.resolver;
    State& state = *state_;

    if (command == "fetch") {
        const Json* config = args.is_object() && args.contains("clientConfig") ? &args["clientConfig"] : nullptr;
        // value() and not operator[]: a missing key must be a refusal, not a crash.
        const Json method_value = config && config->is_object() ? config->value("method", Json()) : Json();
        const Json url_value = config && config->is_object() ? config->value("url", Json()) : Json();
        if (!method_value.is_string() || !url_value.is_string()) {
            resolver.reject("clientConfig must hold a method and a url");
            return true;
        }
        const std::string method = method_value.get<std::string>();
        const std::string url = url_value.get<std::string>();
        if (!valid_token(method)) {
            resolver.reject("invalid request method: " + method);
            return true;
        }
        // Refuses early, before a message exists; redirects can only be judged later, in
        // check_hop.
        if (!url_in_scope(permission.url_scope, url)) {
            resolver.reject("url not allowed on the configured scope: " + url);
            return true;
        }
        // Parsed with the same flags as in url_in_scope, so the request goes to the URL that was
        // matched.
        UriPtr uri = parse_uri(url);
        GPtr<SoupMessage> message(uri ? soup_message_new_from_uri(method.c_str(), uri.get()) : nullptr);
        if (!message) {
            resolver.reject("invalid url: " + url);
            return true;
        }
        SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
        // The conditional yields a temporary that the const reference keeps alive to the end of
        // this block. Absent headers become null, which means none.
        const Json& pairs = config->contains("headers") ? (*config)["headers"] : Json();
        if (!pairs.is_null() && !pairs.is_array()) {
            resolver.reject("headers must be a list of [name, value] pairs");
            return true;
        }
        for (const auto& pair : pairs.is_array() ? pairs : Json::array()) {
            // One bad pair refuses the whole request; nothing has been stored yet, and the message
            // is freed on return.
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
                resolver.reject("headers must be a list of [name, value] pairs");
                return true;
            }
            const auto name = pair[0].get<std::string>();
            const auto value = pair[1].get<std::string>();
            if (!valid_token(name) || !valid_header_value(value)) {
                resolver.reject("invalid request header: " + name);
                return true;
            }
            // Appending keeps repeated names as separate headers.
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        const Json& data = config->contains("data") ? (*config)["data"] : Json();
        if (data.is_string()) {
            std::string body;
            if (!from_base64(data.get<std::string>(), body)) {
                resolver.reject("request body is not valid base64");
                return true;
            }
            // g_bytes_new copies the data and the message takes its own reference, so body and
            // bytes may both go. The null content type leaves a Content-Type sent by the page in
            // place.
            GBytes* bytes = g_bytes_new(body.data(), body.size());
            soup_message_set_request_body_from_bytes(message.get(), nullptr, bytes);
            g_bytes_unref(bytes);
        } else if (!data.is_null()) {
            resolver.reject("request body must be base64 text or null");
            return true;
        }
        // Copied because the checks run after this call has returned; the message owns the copy
        // and deletes it.
        auto* scope = new std::vector<std::string>(permission.url_scope);
        g_object_set_data_full(G_OBJECT(message.get()), kScopeKey, scope,
                               [](gpointer data) { delete static_cast<std::vector<std::string>*>(data); });
        // A redirect re-targets the message before it is queued again.
        g_signal_connect(message.get(), "restarted", G_CALLBACK(check_hop), nullptr);
        g_signal_connect(message.get(), "starting", G_CALLBACK(check_hop), nullptr);
        const std::uint32_t rid = state.rid();
        state.requests.emplace(rid, std::move(message));
        resolver.resolve(rid);
        return true;
    }

    std::uint32_t rid = 0;
    std::string error;
    if (command == "fetch_send") {
        if (!read_rid(args, rid, error)) return resolver.reject(error), true;
        auto found = state.requests.find(rid);
        if (found == state.requests.end()) return resolver.reject(invalid_rid(rid)), true;
        // Taking the message out of requests means it can be sent only once; a second fetch_send
        // with this id is refused.
        GPtr<SoupMessage> message = std::move(found->second);
        state.requests.erase(found);
        GCancellable* cancellable = g_cancellable_new();
        state.in_flight.emplace(rid, GPtr<GCancellable>(cancellable));
        // The message needs its own reference for check_hop, as the one in in_flight is dropped by
        // on_sent.
        g_object_set_data_full(G_OBJECT(message.get()), kCancelKey, g_object_ref(cancellable), g_object_unref);
        // Taken before the move below empties message; the job then keeps the object alive.
        SoupMessage* raw = message.get();
        auto* job = new SendJob{state_, rid, std::move(message), resolver};
        soup_session_send_async(state.session, raw, G_PRIORITY_DEFAULT, cancellable, on_sent, job);
        return true;
    }
    if (command == "fetch_cancel") {
        if (!read_rid(args, rid, error)) return resolver.reject(error), true;
        // Covers a request not yet sent. One in flight is cancelled next, and on_sent then rejects
        // its fetch_send. An unknown id still resolves null.
        state.requests.erase(rid);
        if (auto found = state.in_flight.find(rid); found != state.in_flight.end())
            g_cancellable_cancel(found->second.get());
        resolver.resolve(nullptr);
        return true;
    }
    if (command == "fetch_read_body") {
        if (!read_rid(args, rid, error)) return resolver.reject(error), true;
        auto found = state.bodies.find(rid);
        // Only one read may wait per body; a second is refused and the first keeps its claim.
        if (found == state.bodies.end() || found->second->claim) return resolver.reject(invalid_rid(rid)), true;
        // Holds the body through answer_claim, which erases the map's entry.
        std::shared_ptr<ResponseBody> body = found->second;
        // Once asked for, a body is read to its end however long that takes.
        if (body->timer) g_source_remove(body->timer);
        body->timer = 0;
        body->claim = resolver;
        // A finished or failed body is answered now and a paused one resumes reading. With a read
        // already in flight nothing is started, because on_chunk will see the claim.
        if (body->complete || body->error) answer_claim(state, rid, *body);
        else if (!body->reading) read_next_chunk(state_, rid, body);
        return true;
    }
    if (command == "fetch_cancel_body") {
        if (!read_rid(args, rid, error)) return resolver.reject(error), true;
        // The waiting read is rejected here because on_chunk answers nothing for a released body.
        if (auto found = state.bodies.find(rid); found != state.bodies.end() && found->second->claim)
            found->second->claim->reject("request cancelled");
        state.release(rid);
        resolver.resolve(nullptr);
        return true;
    }
    return false;
}

}  // namespace shell::services
