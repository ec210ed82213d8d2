// Long calls: the page POSTs the call's JSON text to the bridge's scheme in
// parts, at
//   ipc://localhost/call?call=<id>&part=<i>&parts=<n>&length=<characters>
// each with this run's secret as a parameter of its Content-Type. The scheme
// is open to every frame and page, so a part is taken only from the program's
// own page in the view (its Origin header says so too) and only when it
// carries the secret; anything else fails as a load error and runs nothing.
// All of that is decided from the headers, before the body is touched:
// asking WebKit for the body of a Blob (or of a FormData holding one) kills
// this process, since the Blob's bytes live in another one, and a stranger's
// body of any size is never read. Each part is read off the main thread and
// answered at once, so WebKit lets its copy go; the last part's answer is the
// reply.
#include <sodium.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include <libsoup/soup.h>

#include "shell/bridge.h"
#include "shell/scheme.h"

namespace shell {

namespace {

// Bodies are read this much at a time.
constexpr std::size_t kReadChunk = 1 << 20;
// The most the page's length hint may set aside before the bytes are there.
constexpr std::size_t kMaxReserved = std::size_t{1} << 30;

// One POST request until it is answered. Dropped unanswered (a refused part,
// a command that never answers), it fails the load so the page's promise
// does not wait for ever. Released on the main thread only.
struct PostRequest {
    WebKitURISchemeRequest* request;
    bool answered = false;

    explicit PostRequest(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
    PostRequest(const PostRequest&) = delete;
    PostRequest& operator=(const PostRequest&) = delete;
    ~PostRequest() {
        if (!answered) refuse(request);
        g_object_unref(request);
    }

    static void refuse(WebKitURISchemeRequest* request) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
};

// Shares one request between threads; the last owner lets it go on the main thread.
std::shared_ptr<PostRequest> share(PostRequest* request) {
    return std::shared_ptr<PostRequest>(request, [](PostRequest* r) {
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                delete static_cast<PostRequest*>(data);
                return G_SOURCE_REMOVE;
            },
            r, nullptr);
    });
}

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

// Main thread.
void answer(PostRequest& request, const std::string& origin, int status, std::string body) {
    if (request.answered) return;
    request.answered = true;
    SchemeResponse response;
    response.status = status;
    if (!body.empty()) response.content_type = "application/json; charset=utf-8";
    response.headers = {{"Access-Control-Allow-Origin", origin}, {"Cache-Control", "no-store"}};
    response.body = std::move(body);
    answer_scheme_request(request.request, std::move(response));
}

// The value of `name` in the URI's query, "" when absent.
std::string_view query_value(std::string_view uri, std::string_view name) {
    const auto query = uri.find('?');
    if (query == std::string_view::npos) return {};
    std::string_view rest = uri.substr(query + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
            return pair.substr(name.size() + 1);
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return {};
}

std::optional<std::size_t> query_number(std::string_view uri, std::string_view name) {
    const std::string_view text = query_value(uri, name);
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads the stream to its end; false on an error.
bool read_all(GInputStream* stream, std::string& out) {
    for (;;) {
        const std::size_t had = out.size();
        out.resize(had + kReadChunk);
        GError* error = nullptr;
        const gssize got = g_input_stream_read(stream, out.data() + had, kReadChunk, nullptr, &error);
        if (got < 0) g_error_free(error);
        out.resize(had + static_cast<std::size_t>(std::max<gssize>(got, 0)));
        if (got <= 0) return got == 0;
    }
}

// The secret rides as a parameter of the Content-Type ("text/plain;
// charset=UTF-8;secret=..."): a header the page may set without a preflight,
// which no script of the page can read back.
bool carries_secret(SoupMessageHeaders* headers, const std::string& secret) {
    GHashTable* params = nullptr;
    if (!headers || !soup_message_headers_get_content_type(headers, &params)) return false;
    const auto* given = params ? static_cast<const char*>(g_hash_table_lookup(params, "secret")) : nullptr;
    const bool carries = given && std::strlen(given) == secret.size() &&
                         sodium_memcmp(given, secret.data(), secret.size()) == 0;
    if (params) g_hash_table_destroy(params);
    return carries;
}

}  // namespace

// One part as read by a worker.
struct Bridge::PostedPart {
    std::size_t index = 0;
    std::shared_ptr<PostRequest> request;
    bool taken = false;  // read whole
    std::string text;
};

// A call whose parts are arriving. Main thread only.
struct Bridge::PostedCall {
    std::uint64_t place = 0;
    std::size_t parts = 0;
    std::size_t arrived = 0;     // parts whose requests have come in
    std::size_t joined = 0;      // parts appended to `text`
    std::map<std::size_t, std::unique_ptr<PostedPart>> read_early;  // read, waiting for an earlier part
    std::string text;
    std::shared_ptr<PostRequest> last;  // answered with the reply
    guint timeout = 0;
};

void Bridge::on_post(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<Bridge*>(self)->handle_post(request);
}

void Bridge::handle_post(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const std::string key(query_value(uri, "call"));
    const auto part = query_number(uri, "part");
    const auto parts = query_number(uri, "parts");
    if (!method || std::string_view(method) != "POST" || webkit_uri_scheme_request_get_web_view(request) != view_ ||
        !from_own_page() || !origin || origin != allowed_origin_ || !carries_secret(headers, secret_) || key.empty() ||
        !part || !parts || *part >= *parts)
        return PostRequest::refuse(request);

    // The first part takes the call's place in line; the others join it.
    auto found = posted_calls_.find(key);
    if (*part == 0 && found == posted_calls_.end()) {
        auto call = std::make_shared<PostedCall>();
        call->place = order_.arrive();
        call->parts = *parts;
        try {
            call->text.reserve(std::min(query_number(uri, "length").value_or(0), kMaxReserved));
        } catch (const std::bad_alloc&) {
        }
        found = posted_calls_.emplace(key, std::move(call)).first;
    } else if (found == posted_calls_.end() || found->second->parts != *parts || *part != found->second->arrived) {
        return PostRequest::refuse(request);
    }
    PostedCall& call = *found->second;
    ++call.arrived;
    auto shared = share(new PostRequest(request));
    if (*part + 1 == call.parts) call.last = shared;
    // A call that stops arriving gives its place up.
    if (call.timeout) g_source_remove(call.timeout);
    call.timeout = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, part_wait_seconds_,
        [](gpointer data) -> gboolean {
            auto* pair = static_cast<std::pair<Bridge*, std::string>*>(data);
            auto found = pair->first->posted_calls_.find(pair->second);
            if (found != pair->first->posted_calls_.end()) {
                found->second->timeout = 0;
                pair->first->drop_posted_call(pair->second);
            }
            return G_SOURCE_REMOVE;
        },
        new std::pair<Bridge*, std::string>(this, key),
        [](gpointer data) { delete static_cast<std::pair<Bridge*, std::string>*>(data); });

    // Only bridge.js knows the secret, and it sends nothing but text.
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    auto read = [this, key, body, shared, index = *part] {
        auto posted = std::make_unique<PostedPart>();
        posted->index = index;
        posted->request = shared;
        try {
            posted->taken = body && read_all(body, posted->text);
        } catch (const std::bad_alloc&) {
            posted->taken = false;
        }
        if (body) g_object_unref(body);
        auto* ready = posted.release();
        on_main([this, key, ready] { take_part(key, std::unique_ptr<PostedPart>(ready)); });
    };
    try {
        std::thread(std::move(read)).detach();
    } catch (const std::system_error&) {
        if (body) g_object_unref(body);
        drop_posted_call(key);
    }
}

void Bridge::drop_posted_call(const std::string& key) {
    auto found = posted_calls_.find(key);
    if (found == posted_calls_.end()) return;
    std::shared_ptr<PostedCall> call = std::move(found->second);
    posted_calls_.erase(found);
    if (call->timeout) g_source_remove(call->timeout);
    order_.ready(call->place, {});
    // Requests still held are refused as they are let go.
}

void Bridge::take_part(const std::string& key, std::unique_ptr<PostedPart> part) {
    auto found = posted_calls_.find(key);
    if (found == posted_calls_.end()) return;  // dropped meanwhile: the part's request is refused
    if (!part->taken) return drop_posted_call(key);
    PostedCall& call = *found->second;
    call.read_early.emplace(part->index, std::move(part));
    for (auto next = call.read_early.find(call.joined); next != call.read_early.end();
         next = call.read_early.find(call.joined)) {
        std::unique_ptr<PostedPart> joining = std::move(next->second);
        call.read_early.erase(next);
        call.text += joining->text;
        ++call.joined;
        // The part's own request is done with, so WebKit lets its body go;
        // the last part waits for the reply.
        if (joining->request != call.last) answer(*joining->request, allowed_origin_, 204, {});
    }
    if (call.joined < call.parts) return;

    std::shared_ptr<PostedCall> whole = std::move(found->second);
    posted_calls_.erase(found);
    if (whole->timeout) g_source_remove(whole->timeout);
    auto last = whole->last;
    const std::uint64_t place = whole->place;
    Resolver resolver = Resolver::with_text([this, last](bool ok, std::string json) {
        auto envelope = std::make_shared<std::string>(reply_envelope(ok, std::move(json)));
        on_main([this, last, envelope] { answer(*last, allowed_origin_, 200, std::move(*envelope)); });
    });
    // The whole text is read off the main thread. It opens with the secret
    // again, as every message does; one that does not is dropped unanswered.
    auto parse = [this, place, resolver, text = std::move(whole->text)]() mutable {
        if (!opens_with_secret(text, secret_)) return on_main([this, place] { order_.ready(place, {}); });
        auto message = std::make_shared<InvokeMessage>();
        try {
            *message = read_invoke_message_in_place(std::move(text));
        } catch (const std::bad_alloc&) {
            message->refusal = "out of memory";
        }
        on_main([this, place, message, resolver] { route_in_turn(place, std::move(*message), resolver); });
    };
    try {
        std::thread(std::move(parse)).detach();
    } catch (const std::system_error&) {
        order_.ready(place, {});
    }
}

}  // namespace shell
