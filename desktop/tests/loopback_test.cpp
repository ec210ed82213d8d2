/*
 * Exercises an HTTP/1.1 server over real loopback sockets, with the test process acting as both
 * client and owner of the server. A test binds a server, sends raw bytes, takes the parsed request
 * with `receive`, and answers through the request object, whose reply the client side then checks.
 * Because a blocking client waits for that reply, it runs on another thread or the test drives a
 * bare socket step by step. Later tests shorten the server's timings to see how stalled, trickling
 * and short-sending clients are handled, and count descriptors to bound what answered connections
 * cost.
 */
#include "loopback.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "loopback_client.h"

namespace {

using namespace std::chrono_literals;

// A failed bind is recorded with its error text but does not stop the test, and the null pointer
// is still returned, so an `ASSERT_TRUE` in the caller is what ends the test early.
std::shared_ptr<LoopbackServer> bind_server(std::size_t cap = 1024) {
    std::string error;
    auto server = LoopbackServer::bind(cap, error);
    EXPECT_TRUE(server) << error;
    return server;
}

// Sends `raw` from another thread and receives the request on this one.
struct Exchange {
    std::unique_ptr<LoopbackRequest> request;
    // Becomes ready only once the request above has been answered or dropped, so call `get()`
    // after one of those or the test waits on itself.
    std::future<test_http::Response> response;
};

// The client thread gets the port and its own copy of the bytes, never the server itself, so a
// test may drop the server while the exchange is still open.
Exchange start(LoopbackServer& server, std::string raw) {
    Exchange e;
    e.response = std::async(std::launch::async, [port = server.port(), raw] { return test_http::send_raw(port, raw); });
    EXPECT_EQ(server.receive(5s, e.request), LoopbackServer::Received::Request);
    return e;
}

TEST(loopback_server, TwoServersGetDifferentPortsOnLoopbackOnly) {
    auto a = bind_server();
    auto b = bind_server();
    ASSERT_TRUE(a && b);
    // Both servers are alive here, so each must hold a port of its own.
    EXPECT_NE(a->port(), b->port());
    EXPECT_GT(a->port(), 0);
    EXPECT_FALSE(test_http::port_closed(a->port()));

    // Nothing listens on the IPv6 loopback at that port.
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(a->port());
    address.sin6_addr = in6addr_loopback;
    // The connect has to fail even though the same port number accepts IPv4 connections, which
    // shows that the listener is not dual-stack.
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST(loopback_server, ReceiveTimesOutWhenIdle) {
    auto server = bind_server();
    std::unique_ptr<LoopbackRequest> request;
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(server->receive(30ms, request), LoopbackServer::Received::TimedOut);
    // Measured on the steady clock so that a change of the wall time cannot upset the bound:
    // returning before the full 30 ms is a failure.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
    EXPECT_FALSE(request);
}

TEST(loopback_server, DeliversTheRequestAsSentAndWritesTheResponse) {
    auto server = bind_server();
    // The target must arrive byte for byte, with `%2B`, `+` and the bare `&x` left undecoded.
    // `X-One` comes twice in different case; lookup ignores case and yields the first value, with
    // the blanks and tab around it stripped.
    auto e = start(*server,
                   "PUT /cb?token=a%2Bb+c&x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-One:  padded value \t\r\n"
                   "x-one: second\r\nContent-Length: 5\r\n\r\nhello");
    ASSERT_TRUE(e.request);
    EXPECT_EQ(e.request->method, "PUT");
    EXPECT_EQ(e.request->target, "/cb?token=a%2Bb+c&x");
    EXPECT_EQ(e.request->body, "hello");
    EXPECT_FALSE(e.request->body_cut);
    EXPECT_FALSE(e.request->body_unreadable);
    ASSERT_NE(e.request->header("X-ONE"), nullptr);
    EXPECT_EQ(*e.request->header("x-one"), "padded value");
    EXPECT_EQ(e.request->header("Origin"), nullptr);

    e.request->respond({201, {{"Content-Type", "text/plain"}}, "made"});
    auto response = e.response.get();
    ASSERT_TRUE(response.ok);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.header("Content-Type"), "text/plain");
    // The test never sets this header; the server adds it to the one the caller supplied.
    EXPECT_EQ(response.header("Connection"), "close");
    EXPECT_EQ(response.body, "made");
}

TEST(loopback_server, DecodesChunkedBodies) {
    auto server = bind_server();
    // Two chunks of 5 and 1 bytes join to "hello!". Neither the `;ext=1` extension nor the trailer
    // line after the zero chunk may leak into the body.
    auto e = start(*server,
                   "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "5;ext=1\r\nhello\r\n1\r\n!\r\n0\r\nTrailer: t\r\n\r\n");
    ASSERT_TRUE(e.request);
    EXPECT_EQ(e.request->body, "hello!");
    e.request->respond({200, {}, "ok"});
    EXPECT_EQ(e.response.get().body, "ok");
}

// Of a longer body the first cap bytes are read and the rest is left; the
// client still reads the answer.
TEST(loopback_server, BodyCapIsExact) {
    struct Case {
        const char* name;
        std::string raw;
        bool cut;
        std::string body;
    };
    const std::size_t cap = 100;
    // The byte past the cap is a different letter, so reading one too many shows up in the body
    // comparison.
    std::string at_cap(cap, 'a'), over_cap = std::string(cap, 'b') + "c";
    // Chunk sizes are hexadecimal: 5a is 90 and 14 is 20, so with a cap of 100 the third case
    // keeps 90 'a' and 10 of the 20 'b'; 64 is exactly 100 and is not cut. The last case declares
    // 999999999 bytes but sends 100, so the server must deliver at the cap without waiting for the
    // rest.
    std::vector<Case> cases = {
        {"length at the cap", "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + at_cap, false, at_cap},
        {"length over the cap", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n" + over_cap, true, std::string(cap, 'b')},
        {"chunked over the cap",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5a\r\n" + std::string(90, 'a') + "\r\n14\r\n" +
             std::string(20, 'b') + "\r\n0\r\n\r\n",
         true, std::string(90, 'a') + std::string(10, 'b')},
        {"chunked at the cap",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" + at_cap + "\r\n0\r\n\r\n", false, at_cap},
        {"huge length, cap sent", "POST / HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n" + at_cap, true, at_cap},
    };
    // All cases share one server, so bytes left unread by one connection must not disturb the
    // next.
    auto server = bind_server(cap);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = start(*server, c.raw);
        ASSERT_TRUE(e.request);
        EXPECT_EQ(e.request->body_cut, c.cut);
        EXPECT_FALSE(e.request->body_unreadable);
        EXPECT_EQ(e.request->body, c.body);
        e.request->respond({400, {}, "answered"});
        auto response = e.response.get();
        EXPECT_TRUE(response.ok);
        EXPECT_EQ(response.body, "answered");
    }
}

// The client holds its body back until the interim answer arrives, so this needs a bare socket
// instead of `start`.
TEST(loopback_server, ExpectContinueGetsAnInterimAnswer) {
    auto server = bind_server();
    int fd = test_http::connect_to(server->port());
    ASSERT_GE(fd, 0);
    test_http::send_all(fd, "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
    char buf[64] = {};
    // Nobody has called `receive` yet, so the interim answer has to come from the server's own
    // reading of the connection.
    ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
    test_http::send_all(fd, "abc");
    std::unique_ptr<LoopbackRequest> request;
    ASSERT_EQ(server->receive(5s, request), LoopbackServer::Received::Request);
    EXPECT_EQ(request->body, "abc");
    request->respond({200, {}, "fine"});
    EXPECT_EQ(test_http::read_response(fd).body, "fine");
    ::close(fd);
}

// No test code answers these requests: `send_raw` runs on this thread and returns because the
// server replies by itself.
TEST(loopback_server, MalformedRequestsAreRefusedByTheServer) {
    struct Case {
        const char* name;
        const char* raw;
        int status;
    };
    // Broken syntax gets 400, while input that is well formed but unsupported gets its own status:
    // 505 for the HTTP version and 501 for the transfer coding. The two Content-Length values
    // disagree, 1 against 2, which counts as broken.
    const Case cases[] = {
        {"no version", "GET /\r\n\r\n", 400},
        {"other protocol", "GET / FTP/1.0\r\n\r\n", 400},
        {"HTTP/2 in text", "GET / HTTP/2.0\r\n\r\n", 505},
        {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
        {"header without colon", "GET / HTTP/1.1\r\nNoColon\r\n\r\n", 400},
        {"bad length", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"unknown coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
    };
    auto server = bind_server();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = test_http::send_raw(server->port(), c.raw);
        EXPECT_TRUE(response.ok);
        EXPECT_EQ(response.status, c.status);
    }
    std::unique_ptr<LoopbackRequest> request;
    // A refused request must not be queued as well, so after nine refusals there is still nothing
    // to receive.
    EXPECT_EQ(server->receive(20ms, request), LoopbackServer::Received::TimedOut);

    // An oversized head.
    auto response = test_http::send_raw(server->port(), "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n");
    EXPECT_EQ(response.status, 431);
}

TEST(loopback_server, HeadAnswersCarryNoBody) {
    auto server = bind_server();
    int fd = test_http::connect_to(server->port());
    test_http::send_all(fd, "HEAD / HTTP/1.1\r\n\r\n");
    std::unique_ptr<LoopbackRequest> request;
    ASSERT_EQ(server->receive(5s, request), LoopbackServer::Received::Request);
    request->respond({200, {}, "body"});
    std::string all;
    char buf[256];
    // Reads until the peer closes, which works because the server ends the connection after its
    // answer.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_NE(all.find("Content-Length: 4\r\n"), std::string::npos);
    // Content-Length still tells the 4 bytes of "body", but the stream must end with the blank
    // line after the headers, so none of them were sent.
    EXPECT_EQ(all.substr(all.size() - 4), "\r\n\r\n");
}

TEST(loopback_server, DroppingTheServerClosesThePort) {
    auto server = bind_server();
    // Copied first, since the handle is gone by the time the port is probed.
    uint16_t port = server->port();
    server.reset();
    EXPECT_TRUE(test_http::port_closed(port));
}

TEST(loopback_server, QueuedRequestIsAnsweredAfterTheHandleIsGone) {
    auto server = bind_server();
    auto e = start(*server, "GET / HTTP/1.1\r\n\r\n");
    uint16_t port = server->port();
    server.reset();
    EXPECT_TRUE(test_http::port_closed(port));
    // The request was received before the server was dropped and keeps its connection usable on
    // its own, although the port no longer accepts anyone.
    e.request->respond({200, {}, "late"});
    EXPECT_EQ(e.response.get().body, "late");
}

TEST(loopback_server, ClosedListenerMakesReceiveFail) {
    auto server = bind_server();
    server->close_listener();
    std::unique_ptr<LoopbackRequest> request;
    // A closed listener is reported as `Failed` and not as `TimedOut`, so a caller can tell a dead
    // server from an idle one.
    EXPECT_EQ(server->receive(1s, request), LoopbackServer::Received::Failed);
    // The port need not be closed the moment `close_listener` returns, so this polls up to 100
    // times 5 ms, half a second in all.
    for (int i = 0; i < 100 && !test_http::port_closed(server->port()); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(test_http::port_closed(server->port()));
}

TEST(loopback_server, UnansweredRequestClosesTheConnection) {
    auto server = bind_server();
    auto e = start(*server, "GET / HTTP/1.1\r\n\r\n");
    // Destroying a request without answering it closes the connection, so the client ends with no
    // valid response instead of hanging.
    e.request.reset();
    auto response = e.response.get();
    EXPECT_FALSE(response.ok);
}

TEST(loopback_server, SlowClientDoesNotBlockOthers) {
    auto server = bind_server();
    int idle = test_http::connect_to(server->port());
    test_http::send_all(idle, "GET /half");  // never finishes its head
    auto e = start(*server, "GET /whole HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(e.request);
    EXPECT_EQ(e.request->target, "/whole");
    e.request->respond({200, {}, ""});
    EXPECT_TRUE(e.response.get().ok);
    ::close(idle);
}

// Clients that connect and then send nothing, or one byte now and then,
// hold no place a valid request needs.
TEST(loopback_server, AValidRequestGetsThroughWhileManyClientsStall) {
    std::string error;
    // Stalled once they have been quiet this long.
    auto server = LoopbackServer::bind(1024, error, LoopbackTimings{}.request_deadline, 20ms);
    ASSERT_TRUE(server);
    std::vector<int> stalled;
    for (int i = 0; i < 200; ++i) {
        int fd = test_http::connect_to(server->port());
        ASSERT_GE(fd, 0) << "connection " << i;
        // Odd connections send one byte and even ones nothing, 100 of each, so both kinds of
        // stalling are present.
        if (i % 2) test_http::send_all(fd, "G");  // slow: a byte and then a long pause
        stalled.push_back(fd);
    }
    for (int round = 0; round < 3; ++round) {
        auto response = std::async(std::launch::async, [port = server->port()] {
            return test_http::send_raw(port, "GET /valid HTTP/1.1\r\nHost: x\r\n\r\n");
        });
        std::unique_ptr<LoopbackRequest> request;
        // The stalled sockets stay open through all rounds, so the server itself has to make room
        // within the second.
        ASSERT_EQ(server->receive(1s, request), LoopbackServer::Received::Request) << "round " << round;
        EXPECT_EQ(request->target, "/valid");
        request->respond({200, {}, "ok"});
        EXPECT_EQ(response.get().body, "ok");
    }
    for (int fd : stalled) ::close(fd);
}

// Whether the server has closed this client's connection within `limit`,
// while the client goes on sending a byte every 20 ms.
bool cut_off_while_trickling(int fd, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        // `MSG_NOSIGNAL` turns a write to a closed connection into an error return; without it
        // SIGPIPE could end the whole test program.
        if (::send(fd, "x", 1, MSG_NOSIGNAL) < 0) return true;
        pollfd p{fd, POLLIN, 0};
        // The poll is both the 20 ms pause and the check for a close. Readable with 0 bytes or an
        // error means the connection is gone; real bytes, such as an answer, are discarded and the
        // loop goes on.
        if (::poll(&p, 1, 20) > 0) {
            char buf[256];
            if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
        }
    }
    return false;
}

TEST(loopback_server, AClientHasADeadlineForItsWholeRequest) {
    std::string error;
    auto server = LoopbackServer::bind(1024, error, 200ms);
    ASSERT_TRUE(server) << error;
    struct Case {
        const char* name;
        std::string start;  // then one byte every 20 ms
    };
    // In the second case the Content-Length line is complete but the head is not, so this still
    // counts as an unfinished head and not as a short body.
    const Case cases[] = {
        {"a head that never ends", "GET / HTTP/1.1\r\nX-Long: "},
        {"a head that never ends, of a request with a body", "POST / HTTP/1.1\r\nContent-Length: 1000\r\nX"},
    };
    for (const auto& c : cases) {
        int fd = test_http::connect_to(server->port());
        ASSERT_GE(fd, 0);
        test_http::send_all(fd, c.start);
        // At a byte every 20 ms the client is never quiet for long, so only a deadline that
        // arriving bytes do not extend can cut it off. The 3 s limit leaves ample slack over the
        // 200 ms set above.
        EXPECT_TRUE(cut_off_while_trickling(fd, 3s)) << c.name;
        ::close(fd);
    }
    std::unique_ptr<LoopbackRequest> request;
    // A request whose head never ended must not reach the receiver.
    EXPECT_EQ(server->receive(10ms, request), LoopbackServer::Received::TimedOut);
}

// A body that stops short of its Content-Length, because the client ends
// it or goes quiet until its time is up, is delivered as unreadable with
// what came, and the client reads the answer.
TEST(loopback_server, ABodyThatStopsShortIsDeliveredAsUnreadable) {
    std::string error;
    auto server = LoopbackServer::bind(1024, error, 200ms);
    ASSERT_TRUE(server) << error;
    for (bool half_close : {true, false}) {
        SCOPED_TRACE(half_close ? "the client ends its side" : "the client goes quiet");
        int fd = test_http::connect_to(server->port());
        ASSERT_GE(fd, 0);
        test_http::send_all(fd, "POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n{\"op\":");
        // Closes only the sending direction; the client can still read the answer afterwards.
        if (half_close) ::shutdown(fd, SHUT_WR);
        std::unique_ptr<LoopbackRequest> request;
        ASSERT_EQ(server->receive(10s, request), LoopbackServer::Received::Request);
        EXPECT_TRUE(request->body_unreadable);
        // The two flags mean different things: the declared 1000 bytes are under the 1024 cap, so
        // this body is short but not cut.
        EXPECT_FALSE(request->body_cut);
        EXPECT_EQ(request->body, "{\"op\":");
        request->respond({400, {}, "unreadable"});
        EXPECT_EQ(test_http::read_response(fd).body, "unreadable");
        ::close(fd);
    }
}

// Many clients at once, each sending a whole request as soon as it is
// connected: none loses its connection to make room for another, however
// many arrive before the first is read.
TEST(loopback_server, ABurstOfClientsIsServedWhole) {
    auto server = bind_server();
    ASSERT_TRUE(server);
    constexpr int kClients = 200;
    std::vector<std::future<test_http::Response>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::async(std::launch::async, [port = server->port(), i] {
            return test_http::request(port, "POST", "/" + std::to_string(i), {}, "body " + std::to_string(i));
        }));
    for (int i = 0; i < kClients; ++i) {
        std::unique_ptr<LoopbackRequest> request;
        ASSERT_EQ(server->receive(30s, request), LoopbackServer::Received::Request) << i;
        // Echoes the body because requests may be received in any order; each client can then
        // check that it got its own answer and not another's.
        request->respond({200, {}, request->body});
    }
    for (int i = 0; i < kClients; ++i) {
        auto response = clients[static_cast<std::size_t>(i)].get();
        EXPECT_TRUE(response.ok) << i;
        EXPECT_EQ(response.body, "body " + std::to_string(i));
    }
}

// Counts this process's descriptors whose link target starts with "socket:", so client and server
// ends both count. An entry whose link cannot be read, for instance because it was just closed, is
// skipped, and a directory that cannot be opened gives 0.
std::size_t open_sockets() {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code link_error;
        auto target = std::filesystem::read_symlink(entry.path(), link_error);
        if (!link_error && target.string().rfind("socket:", 0) == 0) ++count;
    }
    return count;
}

TEST(loopback_server, AnsweredConnectionsKeptOpenCountInTheLimit) {
    auto server = bind_server();
    ASSERT_TRUE(server);
    // Taken after the bind, so the listening socket is not part of the difference.
    const std::size_t before = open_sockets();
    std::vector<int> clients;
    for (int i = 0; i < 100; ++i) {
        int fd = test_http::connect_to(server->port());
        ASSERT_GE(fd, 0);
        test_http::send_all(fd, "GET / HTTP/1.1\r\n\r\n");
        std::unique_ptr<LoopbackRequest> request;
        ASSERT_EQ(server->receive(1s, request), LoopbackServer::Received::Request) << i;
        request->respond({200, {}, ""});
        clients.push_back(fd);  // read nothing, close nothing
    }
    // Our 100 ends, and at most the server's 32 places of its own.
    std::this_thread::sleep_for(50ms);
    // With 5 sockets open before, for example, at most 137 may be open now. The clients close
    // nothing, so the server has to shed its own ends.
    EXPECT_LE(open_sockets() - before, 100u + 32u);
    for (int fd : clients) ::close(fd);
}

// An operating system error gets the "bind: " prefix, while "no bound port" passes through
// unchanged.
TEST(loopback_server, BindFailuresReadAsTheCommandsReplyThem) {
    EXPECT_EQ(bind_failure_text("Address already in use (os error 98)"), "bind: Address already in use (os error 98)");
    EXPECT_EQ(bind_failure_text("no bound port"), "no bound port");
}

}  // namespace
