// The HTTP service against a loopback server of the test's own, both on the
// test's main loop: statuses, headers, byte-exact bodies, redirects, scope.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sodium.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "shell/acl.h"
#include "shell/invoke.h"
#include "shell/services/http.h"

namespace {

using shell::Json;

// Encodes with the standard padded alphabet, the same variant that unbase64 expects.
std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The length macro counts the terminating NUL that libsodium writes: three bytes give four
    // characters but a length of five. The NUL must not become part of the string.
    out.pop_back();
    return out;
}

std::string unbase64(const std::string& text) {
    // Decoded data is shorter than its base64 text, so the text's size is room enough; the real
    // length trims it afterwards.
    std::string out(text.size(), '\0');
    size_t length = 0;
    // With no end pointer given, libsodium also fails on characters left over after the encoded
    // data, so the whole text has to be valid.
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                                nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    out.resize(length);
    return out;
}

// Runs through the values 0 to 255 twice. NUL bytes and sequences that are not UTF-8 are among
// them, so treating the body as text anywhere on the way would change it.
std::string all_byte_values() {
    std::string bytes;
    for (int i = 0; i < 512; ++i) bytes.push_back(static_cast<char>(i & 0xff));
    return bytes;
}

std::string big_body() {
    // The three extra bytes keep the size off a round block boundary. The total, 16777219, leaves
    // a remainder of 1 when divided by 3, so its base64 form ends in padding.
    std::string bytes(16 * 1024 * 1024 + 3, '\0');
    // A xorshift generator with a fixed start gives the same bytes on each call, so the server and
    // the test can build the body separately and compare. The start must not be zero, because
    // shifts and xors of zero stay zero.
    std::uint32_t x = 2463534242u;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x);
    }
    return bytes;
}

// Sends "piece 0 piece 1 ... piece 9" as ten chunks, 30 ms apart: a body
// that takes longer to arrive than the test's release times.
constexpr int kSlowPieces = 10;
std::string slow_body() {
    std::string all;
    for (int i = 0; i < kSlowPieces; ++i) all += "piece " + std::to_string(i) + " ";
    return all;
}

// Starts the answer and returns at once; a timer on the main loop then supplies the pieces. The
// timer owns the Slow record and, through it, a reference to the message.
void start_slow_body(SoupServerMessage* message) {
    struct Slow {
        SoupServerMessage* message;
        int sent = 0;
    };
    soup_server_message_set_status(message, 200, nullptr);
    // Chunked encoding lets the body start before its length is announced.
    soup_message_headers_set_encoding(soup_server_message_get_response_headers(message), SOUP_ENCODING_CHUNKED);
    // There is no piece to send yet when the handler returns, so the message is held until the
    // timer adds one.
    soup_server_message_pause(message);
    // The reference keeps the message valid for the timer even if the client goes away first.
    auto* slow = new Slow{SOUP_SERVER_MESSAGE(g_object_ref(message))};
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 30,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<Slow*>(data);
            SoupMessageBody* body = soup_server_message_get_response_body(s->message);
            // Ten ticks send pieces 0 to 9 and the eleventh ends the body, so the whole answer
            // takes about 330 ms.
            if (s->sent == kSlowPieces) {
                soup_message_body_complete(body);
                soup_server_message_unpause(s->message);
                return G_SOURCE_REMOVE;
            }
            const std::string piece = "piece " + std::to_string(s->sent++) + " ";
            soup_message_body_append(body, SOUP_MEMORY_COPY, piece.data(), piece.size());
            // libsoup stops writing when it runs out of chunks, so each new piece has to wake it
            // again.
            soup_server_message_unpause(s->message);
            return G_SOURCE_CONTINUE;
        },
        slow,
        [](gpointer data) {
            // GLib runs this when the timer is removed, so the reference and the record are
            // released once, after the last tick.
            auto* s = static_cast<Slow*>(data);
            g_object_unref(s->message);
            delete s;
        });
}

// Turns a missing header into an empty string, so the result can be passed on as a header value
// without a null check. The pointer belongs to the message's headers.
const char* header(SoupServerMessage* message, const char* name) {
    const char* value = soup_message_headers_get_one(soup_server_message_get_request_headers(message), name);
    return value ? value : "";
}

// Answers by path alone, and an unknown path gets 400. Apart from /slow, each answer is complete
// when the handler returns.
void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
    const std::string p = path;
    auto* response_headers = soup_server_message_get_response_headers(message);
    if (p == "/echo") {
        // /echo returns the request body as the response body and copies the method and some
        // request headers into X- headers, so a test can see what really reached the server.
        SoupMessageBody* body = soup_server_message_get_request_body(message);
        GBytes* bytes = soup_message_body_flatten(body);
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        soup_message_headers_append(response_headers, "X-Method", soup_server_message_get_method(message));
        soup_message_headers_append(response_headers, "X-Origin", header(message, "Origin"));
        soup_message_headers_append(response_headers, "X-Authorization", header(message, "Authorization"));
        soup_message_headers_append(response_headers, "X-User-Agent", header(message, "User-Agent"));
        soup_message_headers_append(response_headers, "X-Content-Type", header(message, "Content-Type"));
        soup_server_message_set_status(message, 201, nullptr);
        // GBytes may give a null pointer for an empty body, hence the fallback. The data is copied
        // because the GBytes is released on the next line.
        soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY, data ? data : "", size);
        g_bytes_unref(bytes);
    } else if (p == "/binary") {
        // SOUP_MEMORY_STATIC makes libsoup use the bytes without copying them, so they must
        // outlive the response; a function-local static does.
        static const std::string bytes = all_byte_values();
        soup_message_headers_append(response_headers, "X-Two", "a");
        // The same name is sent twice to see that the service keeps both values.
        soup_message_headers_append(response_headers, "X-Two", "b");
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_STATIC, bytes.data(),
                                         bytes.size());
    } else if (p == "/big") {
        static const std::string bytes = big_body();
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_STATIC, bytes.data(),
                                         bytes.size());
    } else if (p == "/set-cookie") {
        soup_message_headers_append(response_headers, "Set-Cookie", "sid=1; Path=/");
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "", 0);
    } else if (p == "/show-cookie" || p == "/plant-cookie") {
        soup_message_headers_append(response_headers, "X-Cookie", header(message, "Cookie"));
        // X-Cookie above shows what the request carried, so the cookie set here can be seen on a
        // later request at the earliest.
        if (p == "/plant-cookie") soup_message_headers_append(response_headers, "Set-Cookie", "planted=1; Path=/");
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "", 0);
    } else if (p == "/slow") {
        start_slow_body(message);
    } else if (p == "/redirect") {
        soup_server_message_set_redirect(message, 302, "/binary");
    } else if (p == "/redirect-to") {
        soup_server_message_set_redirect(message, 302, g_uri_get_query(soup_server_message_get_uri(message)));
    } else if (p == "/missing") {
        soup_server_message_set_status(message, 404, nullptr);
        soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "no such thing", 13);
    } else if (p == "/broken") {
        // A reason phrase of its own shows whether statusText is taken from the response or looked
        // up from the number.
        soup_server_message_set_status(message, 500, "Broken Here");
        soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "{}", 2);
    } else {
        soup_server_message_set_status(message, 400, nullptr);
        soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "", 0);
    }
}

struct Reply {
    bool ok = false;
    Json value;
};

class NoEvents final : public shell::EventEmitter {
public:
    void emit(const std::string&, const shell::EventPayload&) override {}
};

// Gives each test a fresh server, permission and service. Server and client share one thread and
// the default main context, so neither makes progress unless the loop is iterated; a plain
// blocking wait would stall both. A fetch takes three commands: "fetch" gives a request id,
// "fetch_send" turns it into a head with a body id, and "fetch_read_body" takes that.
class HttpServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(server_, nullptr, serve, nullptr, nullptr);
        GError* error = nullptr;
        // Port 0 lets the system choose a free port, so tests running side by side do not collide;
        // the chosen port is read back below.
        ASSERT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
            << (error ? error->message : "");
        GSList* uris = soup_server_get_uris(server_);
        base_ = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        permission_.command = "plugin:http|fetch";
        // The default scope covers the test server on whatever port it got. Tests that need a
        // narrower one overwrite it before their calls, since call passes permission_ along each
        // time.
        permission_.url_scope = {"http://127.0.0.1:*/*", "http://localhost:*/*", "https://*.quorvane.app/*"};
        use_limits({});
    }

    void use_limits(shell::services::HttpBodyLimits limits) {
        // This replaces the whole service, so it belongs before a test's first request: ids handed
        // out earlier came from the object destroyed here.
        http_ = std::make_unique<shell::services::Http>(limits);
        // A new service needs its user agent set again; the /echo test expects this exact text.
        http_->set_user_agent("Quorvane/1.1.7");
    }

    // Runs the main loop for a while, as the page would between two calls.
    static void spin_for(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        // An iteration that may block sleeps until some source is ready. The 5 ms tick wakes it,
        // so the deadline is checked even when nothing else happens.
        const guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, TRUE);
        // A source left behind would go on firing in the default context during later tests.
        g_source_remove(tick);
    }
    void TearDown() override {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }

    // Runs one command and the main loop until it is answered.
    Reply call(const std::string& command, Json args, std::chrono::seconds patience = std::chrono::seconds(20)) {
        // The resolver shares ownership of the slot. If the answer comes after patience has run
        // out, it writes to memory that is still alive rather than to a finished stack frame.
        auto reply = std::make_shared<std::optional<Reply>>();
        shell::Resolver resolver([reply](bool ok, Json value) { *reply = Reply{ok, std::move(value)}; });
        shell::Invoke invoke{"plugin:http|" + command, std::move(args), resolver, state_, events_};
        EXPECT_TRUE(http_->handle(command, invoke, permission_)) << command;
        const auto until = std::chrono::steady_clock::now() + patience;
        // Wakes the blocking iteration at least every 100 ms, so a command that is never answered
        // ends in a failure instead of a hang.
        const guint tick = g_timeout_add(100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        while (!reply->has_value() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, TRUE);
        g_source_remove(tick);
        EXPECT_TRUE(reply->has_value()) << command << " was never answered";
        // After a timeout the optional is empty, so a failed reply stands in. Its value is a
        // string, which lets callers tell it from a head with is_object.
        return reply->value_or(Reply{false, "unanswered"});
    }

    // Runs the first two steps and returns the head. The given patience applies to fetch_send
    // alone. A failed step is recorded with EXPECT, since ASSERT cannot be used in a function that
    // returns a value, and the returned Json is then the error text.
    Json fetch_head(const std::string& method, const std::string& url, Json headers = Json::array(),
                    Json data = nullptr, std::chrono::seconds patience = std::chrono::seconds(20)) {
        Reply rid = call("fetch", {{"clientConfig", {{"method", method}, {"url", url}, {"headers", headers},
                                                     {"data", data}}}});
        EXPECT_TRUE(rid.ok) << rid.value;
        Reply head = call("fetch_send", {{"rid", rid.value}}, patience);
        EXPECT_TRUE(head.ok) << head.value;
        return head.value;
    }

    // Takes the body id from the head, not the request id. The service answers with base64 text,
    // which is decoded here; a failed read records an error and gives an empty string.
    std::string read_body(const Json& head) {
        Reply body = call("fetch_read_body", {{"rid", head["rid"]}});
        EXPECT_TRUE(body.ok) << body.value;
        return body.ok ? unbase64(body.value.get<std::string>()) : std::string();
    }

    // Compares names without regard to case and joins repeated headers in order with a bare comma,
    // so X-Two sent as "a" and "b" gives "a,b". A missing header gives an empty string.
    static std::string header_of(const Json& head, const std::string& name) {
        std::string joined;
        for (const auto& pair : head["headers"])
            if (g_ascii_strcasecmp(pair[0].get<std::string>().c_str(), name.c_str()) == 0)
                joined += (joined.empty() ? "" : ",") + pair[1].get<std::string>();
        return joined;
    }

    SoupServer* server_ = nullptr;
    std::string base_;
    shell::AclEntry permission_;
    shell::StateStore state_;
    NoEvents events_;
    // Declared last, so it is destroyed first, while the state and the event sink passed to its
    // commands still exist.
    std::unique_ptr<shell::services::Http> http_;
};

TEST_F(HttpServiceTest, ReturnsStatusHeadersAndBinaryBodyByteExact) {
    const Json head = fetch_head("GET", base_ + "/binary");
    EXPECT_EQ(head["status"], 200);
    EXPECT_EQ(head["statusText"], "OK");
    EXPECT_EQ(head["url"], base_ + "/binary");
    EXPECT_EQ(header_of(head, "X-Two"), "a,b");
    EXPECT_EQ(header_of(head, "Content-Type"), "application/octet-stream");
    EXPECT_NE(head["rid"], nullptr);
    EXPECT_EQ(read_body(head), all_byte_values());
    // A body is read once.
    Reply again = call("fetch_read_body", {{"rid", head["rid"]}});
    EXPECT_FALSE(again.ok);
    // The first read used up the id, so the second fails in the same way as an id that was never
    // given out.
    EXPECT_EQ(again.value, "resource id " + std::to_string(head["rid"].get<int>()) + " is invalid");
}

TEST_F(HttpServiceTest, SendsAnyMethodHeadersAndBinaryBody) {
    const std::string body = all_byte_values();
    const Json headers = Json::array({Json::array({"Origin", "quorvane://localhost"}),
                                      Json::array({"Authorization", "Bearer secret-token"}),
                                      Json::array({"Content-Type", "application/x-thing"})});
    // The request body goes in as base64 text too; /echo returns the decoded bytes, so the
    // comparison below covers both directions.
    const Json head = fetch_head("PUT", base_ + "/echo", headers, base64(body));
    EXPECT_EQ(head["status"], 201);
    EXPECT_EQ(header_of(head, "X-Method"), "PUT");
    EXPECT_EQ(header_of(head, "X-Origin"), "quorvane://localhost");
    EXPECT_EQ(header_of(head, "X-Authorization"), "Bearer secret-token");
    EXPECT_EQ(header_of(head, "X-Content-Type"), "application/x-thing");
    EXPECT_EQ(header_of(head, "X-User-Agent"), "Quorvane/1.1.7");
    EXPECT_EQ(read_body(head), body);

    const Json patched = fetch_head("PATCH", base_ + "/echo", Json::array(), "");
    EXPECT_EQ(header_of(patched, "X-Method"), "PATCH");
    EXPECT_EQ(read_body(patched), "");
}

TEST_F(HttpServiceTest, CarriesSixteenMebibytesBothWays) {
    const std::string big = big_body();
    const Json down = fetch_head("GET", base_ + "/big");
    EXPECT_EQ(down["status"], 200);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 16 MiB strings on a mismatch.
    EXPECT_TRUE(read_body(down) == big);
    const Json up = fetch_head("POST", base_ + "/echo", Json::array(), base64(big));
    EXPECT_TRUE(read_body(up) == big);
}

TEST_F(HttpServiceTest, FollowsRedirectsAndReportsTheFinalUrl) {
    const Json head = fetch_head("GET", base_ + "/redirect");
    EXPECT_EQ(head["status"], 200);
    // The head reports the address the last hop led to, not the one that was asked for.
    EXPECT_EQ(head["url"], base_ + "/binary");
    EXPECT_EQ(read_body(head), all_byte_values());
}

TEST_F(HttpServiceTest, KeepsCookiesWithinTheScope) {
    // Narrowed to this server's own port, so each request here stays inside the scope.
    permission_.url_scope = {base_ + "/*"};
    // Each response is read to its end, as the page does.
    auto cookie_seen = [&](const std::string& url) {
        const Json head = fetch_head("GET", url);
        read_body(head);
        return header_of(head, "X-Cookie");
    };
    cookie_seen(base_ + "/set-cookie");
    EXPECT_EQ(cookie_seen(base_ + "/show-cookie"), "sid=1");
    // This reply sets a second cookie without removing the first, so the next request must carry
    // both.
    cookie_seen(base_ + "/plant-cookie");
    EXPECT_EQ(cookie_seen(base_ + "/show-cookie"), "sid=1; planted=1");
}

// Counts what reaches a server the scope leaves out.
int outside_hits = 0;
// Registered without user data, so the count is kept in a global that the test resets before use.
void count_outside(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
    ++outside_hits;
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "outside", 7);
}

// The address asked for is inside the scope in each case and the redirect leads out of it. The
// check therefore has to be made for every hop, before a connection is opened to it.
TEST_F(HttpServiceTest, ARedirectHopOutsideTheScopeFailsTheRequestAndReachesNothing) {
    // Another port of the same host: cookies would ignore the port, the scope does not.
    SoupServer* other = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(other, nullptr, count_outside, nullptr, nullptr);
    ASSERT_TRUE(soup_server_listen_local(other, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr));
    GSList* uris = soup_server_get_uris(other);
    const std::string outside = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    outside_hits = 0;

    struct Case {
        std::vector<std::string> scope;
        std::string target;
    };
    const Case cases[] = {
        {{base_ + "/*"}, outside + "/plant-cookie"},
        {{"http://127.0.0.1:*/*", "http://localhost:*/*"}, "http://127.0.0.2:" + outside.substr(outside.rfind(':') + 1) + "/x"},
        {{base_ + "/*"}, "https://example.com/"},
    };
    for (const auto& c : cases) {
        permission_.url_scope = c.scope;
        Reply rid = call("fetch", {{"clientConfig", {{"method", "GET"},
                                                     {"url", base_ + "/redirect-to?" + c.target},
                                                     {"headers", Json::array({Json::array({"X-Secret", "s3"})})}}}});
        // The first address is allowed, so "fetch" succeeds and the refusal can come no earlier
        // than fetch_send.
        ASSERT_TRUE(rid.ok) << rid.value;
        Reply head = call("fetch_send", {{"rid", rid.value}});
        EXPECT_FALSE(head.ok) << c.target;
        // The error names the refused target, not the address the page asked for.
        EXPECT_EQ(head.value, "url not allowed on the configured scope: " + c.target);
    }
    // A count above zero would mean that a request, with its X-Secret header, went out before the
    // scope was checked.
    EXPECT_EQ(outside_hits, 0);
    // Hops inside the scope are still followed, and the service still answers.
    permission_.url_scope = {base_ + "/*"};
    const Json inside = fetch_head("GET", base_ + "/redirect-to?" + base_ + "/binary");
    EXPECT_EQ(inside["url"], base_ + "/binary");
    EXPECT_EQ(read_body(inside), all_byte_values());
    soup_server_disconnect(other);
    g_object_unref(other);
}

// fetch_head expects both commands to succeed, so a 404 or 500 that came back as an error would
// fail there. The server gives no phrase for 404, so "Not Found" is libsoup's standard one.
TEST_F(HttpServiceTest, NonSuccessStatusesAreRepliesNotErrors) {
    const Json missing = fetch_head("GET", base_ + "/missing");
    EXPECT_EQ(missing["status"], 404);
    EXPECT_EQ(missing["statusText"], "Not Found");
    EXPECT_EQ(read_body(missing), "no such thing");
    const Json broken = fetch_head("DELETE", base_ + "/broken");
    EXPECT_EQ(broken["status"], 500);
    EXPECT_EQ(broken["statusText"], "Broken Here");
}

TEST_F(HttpServiceTest, RefusesBadRequestsWithPlainTexts) {
    struct Case {
        Json config;
        std::string error;
    };
    // Each case must fail at "fetch", before anything is sent. In the second, "localhost:80" is
    // only the user part and the host is what follows the @, so matching the raw text against the
    // scope would wrongly accept it. The line breaks in the header value and in the method would
    // otherwise add lines of their own to the request.
    const Case cases[] = {
        {{{"method", "GET"}, {"url", "https://example.com/x"}, {"headers", Json::array()}, {"data", nullptr}},
         "url not allowed on the configured scope: https://example.com/x"},
        {{{"method", "GET"}, {"url", "http://localhost:80@evil.com/"}, {"headers", Json::array()}},
         "url not allowed on the configured scope: http://localhost:80@evil.com/"},
        {{{"method", "GET"}, {"url", base_ + "/x"}, {"headers", Json::array({Json::array({"X-A", "b\r\nInjected: 1"})})}},
         "invalid request header: X-A"},
        {{{"method", "GET"}, {"url", base_ + "/x"}, {"headers", Json::array({Json::array({"Bad Name", "v"})})}}, "invalid request header: Bad Name"},
        {{{"method", "GET"}, {"url", base_ + "/x"}, {"headers", Json::array({Json::array({"only-name"})})}},
         "headers must be a list of [name, value] pairs"},
        {{{"method", "POST"}, {"url", base_ + "/x"}, {"headers", Json::array()}, {"data", "not base64!"}},
         "request body is not valid base64"},
        {{{"method", "GET /x HTTP/1.1\r\n"}, {"url", base_ + "/x"}}, "invalid request method: GET /x HTTP/1.1\r\n"},
        {{{"url", base_ + "/x"}}, "clientConfig must hold a method and a url"},
    };
    for (const auto& c : cases) {
        Reply reply = call("fetch", {{"clientConfig", c.config}});
        EXPECT_FALSE(reply.ok) << c.config;
        EXPECT_EQ(reply.value, c.error) << c.config;
    }
    Reply unknown = call("fetch_send", {{"rid", 99999}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value, "resource id 99999 is invalid");
    // Without an id the call must still be answered with a failure; its wording is left open.
    Reply no_rid = call("fetch_send", Json::object());
    EXPECT_FALSE(no_rid.ok);
}

TEST_F(HttpServiceTest, ConnectionFailureRejectsWithText) {
    // A port nothing listens on: bind, note the port, close.
    GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    ASSERT_TRUE(g_socket_bind(socket, address, FALSE, nullptr));
    GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
    // The port has to be read while the socket is still open. It was bound but never set to
    // listen, and releasing the last reference closes it, so a connection there is refused.
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(address);
    g_object_unref(loopback);
    g_object_unref(socket);

    Reply rid = call("fetch", {{"clientConfig", {{"method", "GET"}, {"url", "http://127.0.0.1:" + std::to_string(port) + "/"}}}});
    ASSERT_TRUE(rid.ok);
    Reply head = call("fetch_send", {{"rid", rid.value}});
    EXPECT_FALSE(head.ok);
    // The text is not fixed here; the page just needs a string that is not empty.
    EXPECT_TRUE(head.value.is_string());
    EXPECT_FALSE(head.value.get<std::string>().empty());
}

TEST_F(HttpServiceTest, CancellingASentRequestRejectsItsSend) {
    Reply rid = call("fetch", {{"clientConfig", {{"method", "GET"}, {"url", base_ + "/big"}}}});
    ASSERT_TRUE(rid.ok);
    auto sent = std::make_shared<std::optional<Reply>>();
    shell::Resolver resolver([sent](bool ok, Json value) { *sent = Reply{ok, std::move(value)}; });
    shell::Invoke send{"plugin:http|fetch_send", {{"rid", rid.value}}, resolver, state_, events_};
    // Called directly because call would run the loop until the head arrived, leaving nothing to
    // cancel.
    ASSERT_TRUE(http_->handle("fetch_send", send, permission_));
    // The page aborts before the head arrives.
    EXPECT_TRUE(call("fetch_cancel", {{"rid", rid.value}}).ok);
    while (!sent->has_value()) g_main_context_iteration(nullptr, TRUE);
    EXPECT_FALSE((*sent)->ok);
    // The waiting send is answered with an error rather than dropped, so the page's promise does
    // not stay open.
    EXPECT_EQ((*sent)->value, "request cancelled");
}

// Cancelling is tried at both stages: before sending, with the request id, and after the head,
// with the body id. Either way the id must be useless afterwards.
TEST_F(HttpServiceTest, CancelledRequestsAndBodiesAreDropped) {
    Reply rid = call("fetch", {{"clientConfig", {{"method", "GET"}, {"url", base_ + "/binary"}}}});
    ASSERT_TRUE(rid.ok);
    EXPECT_TRUE(call("fetch_cancel", {{"rid", rid.value}}).ok);
    EXPECT_FALSE(call("fetch_send", {{"rid", rid.value}}).ok);

    const Json head = fetch_head("GET", base_ + "/binary");
    EXPECT_TRUE(call("fetch_cancel_body", {{"rid", head["rid"]}}).ok);
    EXPECT_FALSE(call("fetch_read_body", {{"rid", head["rid"]}}).ok);
}

}  // namespace

// The session keeps two connections per host: a body left unread must not
// keep one, whether it fits the read-ahead or has to be released.
TEST_F(HttpServiceTest, UnreadBodiesNeverHoldAConnection) {
    struct Case {
        std::string path;
        int unread;
    };
    // The counts go well past two connections. The 512 and 13 byte bodies fit into the 64 KiB
    // read-ahead, while /big stops there and has to give up its connection through the 100 ms
    // release.
    const Case cases[] = {{"/binary", 50}, {"/missing", 50}, {"/big", 6}};
    // The expiry of 60 seconds is far longer than the 5 seconds each head may take, so it cannot
    // be what frees a connection in time.
    use_limits({.read_ahead = 64 * 1024,
                .paused_release = std::chrono::milliseconds(100),
                .unread_expiry = std::chrono::milliseconds(60'000)});
    for (const auto& c : cases) {
        for (int i = 0; i < c.unread; ++i) {
            const Json head = fetch_head("GET", base_ + c.path, Json::array(), nullptr, std::chrono::seconds(5));
            // A head that was never answered arrives as the string "unanswered", which is not an
            // object, so a held connection shows up here.
            ASSERT_TRUE(head.is_object()) << c.path << " request " << i << " waited for a connection";
        }
        const Json head = fetch_head("GET", base_ + "/binary", Json::array(), nullptr, std::chrono::seconds(5));
        ASSERT_TRUE(head.is_object()) << "after " << c.path;
        EXPECT_EQ(read_body(head), all_byte_values());
    }
}

TEST_F(HttpServiceTest, ABodyThePageReadsIsNeverCutByTheReleaseTime) {
    // Every body pauses at once and would be released after 20 ms unread.
    use_limits({.read_ahead = 1,
                .paused_release = std::chrono::milliseconds(20),
                .unread_expiry = std::chrono::milliseconds(20)});
    // Asked for at once and after a pause shorter than the release: the whole
    // slow body arrives (it takes ten times the release time).
    for (auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(5)}) {
        const Json head = fetch_head("GET", base_ + "/slow");
        spin_for(pause);
        // Reading takes about 330 ms against a release time of 20 ms, so it succeeds only if
        // asking for the body stops that clock.
        EXPECT_EQ(read_body(head), slow_body());
    }
    const Json big = fetch_head("GET", base_ + "/big");
    // Here the size makes the body long, not the server's pace: with a read-ahead of one byte it
    // must resume and run on to the end.
    EXPECT_TRUE(read_body(big) == big_body());
}

TEST_F(HttpServiceTest, ABodyNobodyAsksForIsDroppedAfterItsTime) {
    use_limits({.read_ahead = 64 * 1024,
                .paused_release = std::chrono::milliseconds(30),
                .unread_expiry = std::chrono::milliseconds(30)});
    // /binary fits into the read-ahead and /big does not, so the loop covers a body that is fully
    // held and one that is paused. Both must end with the same error.
    for (const std::string path : {"/binary", "/big"}) {
        const Json head = fetch_head("GET", base_ + path);
        // Ten times the 30 ms limits, which leaves room for a slow machine.
        spin_for(std::chrono::milliseconds(300));
        Reply late = call("fetch_read_body", {{"rid", head["rid"]}});
        EXPECT_FALSE(late.ok) << path;
        EXPECT_EQ(late.value, "resource id " + std::to_string(head["rid"].get<int>()) + " is invalid") << path;
    }
}
