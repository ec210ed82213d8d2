// A small HTTP/1.1 server on 127.0.0.1 with a port the system chooses, for
// the short-lived endpoints of the browser sign-in and the local agent bridge.
// One internal I/O thread accepts connections and parses requests; complete
// requests wait in a queue until their owner's thread receives them.
// Connections being read and answered ones being drained share one limit;
// when it is reached the oldest idle connection makes room, so slow or
// silent clients cannot keep a valid request out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Timing of the loopback endpoints; tests shorten them.
struct LoopbackTimings {
    std::chrono::milliseconds poll{400};                // how often a listener looks at its stop flag
    std::chrono::milliseconds agent_wait{30'000};       // how long an agent request waits for the page
    std::chrono::milliseconds sign_in_deadline{300'000};  // how long a sign-in waits for the browser
    std::chrono::milliseconds request_deadline{10'000};   // how long a client has to send one whole request
};

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpResponse {
    int status = 200;
    std::vector<HttpHeader> headers;
    std::string body;
};

namespace loopback_detail {
struct Core;
}

// One complete request. Answer it once with respond(); dropping it unanswered
// closes the connection.
class LoopbackRequest {
public:
    LoopbackRequest(std::shared_ptr<loopback_detail::Core> core, int fd);
    ~LoopbackRequest();
    LoopbackRequest(const LoopbackRequest&) = delete;
    LoopbackRequest& operator=(const LoopbackRequest&) = delete;

    std::string method;
    std::string target;  // path and query exactly as in the request line
    std::vector<HttpHeader> headers;
    std::string body;
    // The body was longer than the cap: `body` holds its first cap bytes and
    // the rest is never read.
    bool body_cut = false;
    // The client stopped sending (closed, or its time for the whole request
    // was up) before the body its head announced was complete: `body` holds
    // what came.
    bool body_unreadable = false;

    // First header of that name, compared ASCII case-insensitively.
    const std::string* header(std::string_view name) const;

    // Writes the response and closes the connection. Failures are ignored:
    // the client may have gone away.
    void respond(const HttpResponse& response);

private:
    void close_connection();
    std::shared_ptr<loopback_detail::Core> core_;
    int fd_;
};

class LoopbackServer {
public:
    // Binds 127.0.0.1:0. On failure returns null and sets `error` to the
    // system's text ("no bound port" when no IPv4 port can be read back).
    // Of a body longer than `body_cap` only the first `body_cap` bytes are
    // read; the request is delivered with body_cut set. A connection that has
    // not sent one whole request head within `request_deadline` of being
    // accepted is closed; one whose body is still incomplete then is
    // delivered with body_unreadable set. At the connection limit, a
    // connection quiet for `evictable_after` makes room for a new one; until
    // one is, new ones wait in the listen queue.
    static std::shared_ptr<LoopbackServer> bind(std::size_t body_cap, std::string& error,
                                                std::chrono::milliseconds request_deadline = LoopbackTimings{}.request_deadline,
                                                std::chrono::milliseconds evictable_after = std::chrono::milliseconds(1000));

    ~LoopbackServer();  // closes the port; queued requests are dropped
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t port() const { return port_; }

    enum class Received { Request, TimedOut, Failed };
    // Waits up to `timeout` for the next complete request. Failed means the
    // server can no longer accept.
    Received receive(std::chrono::milliseconds timeout, std::unique_ptr<LoopbackRequest>& out);

    // Stops accepting, as a broken socket would: once the queue is empty,
    // every receive fails.
    void close_listener();

private:
    explicit LoopbackServer(std::shared_ptr<loopback_detail::Core> core, uint16_t port);
    std::shared_ptr<loopback_detail::Core> core_;
    uint16_t port_;
};

// What a command replies when bind failed: "bind: " and the system's text,
// while "no bound port" stands on its own.
std::string bind_failure_text(const std::string& error);
