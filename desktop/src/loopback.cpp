/*
 * Runs a small HTTP/1.1 server around one poll loop, which accepts sockets, reads them and parses
 * what arrives. A finished request takes its socket into a queue guarded by a mutex; the thread
 * that calls receive answers it there and hands the socket back, and the loop then drains it until
 * the client closes or time runs out. An eventfd interrupts the poll when another thread changes
 * the shared state. One flag ends accepting and another ends the loop, and the server's destructor
 * joins the thread before it closes the eventfd.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "shell/sys_error.h"

namespace {

using Clock = std::chrono::steady_clock;

// Limits of the parser, generous for the small requests these endpoints see.
constexpr std::size_t kMaxHead = 64 * 1024;
// Counts connections being read plus those being drained. A socket held by a delivered request is
// in neither list until it is handed back.
constexpr std::size_t kMaxConnections = 32;
// Out of file descriptors and nothing of our own to close: wait this long
// before accepting again instead of spinning on a listener that stays ready.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(200);
// How long a closed connection is drained so the client reads our answer
// instead of a reset.
constexpr auto kDrainTime = std::chrono::seconds(2);
// Covers the whole response, not each send, because write_all is given one fixed deadline.
constexpr auto kWriteTimeout = std::chrono::seconds(10);

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The characters HTTP allows in methods and header names. A space is not among them, so a header
// written "Name : x" is refused.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}

const char* reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        default: return "Unknown";
    }
}

// Writes everything, waiting while the socket is full, until the deadline.
bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Cut down to whole milliseconds, so less than one left counts as expired. The check
            // must come before poll, which takes a negative timeout as waiting forever.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
            continue;
        }
        return false;
    }
    return true;
}

// For HEAD the body is left out but Content-Length still gives its size, as HTTP permits.
// Connection: close is sent because each connection serves a single request.
std::string serialize(const HttpResponse& response, bool head_only) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
    for (const auto& h : response.headers) out += h.name + ": " + h.value + "\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!head_only) out += response.body;
    return out;
}

}  // namespace

namespace loopback_detail {

// What the I/O thread and the handle share; requests keep it alive so they
// can still answer after the handle is gone.
struct Core : std::enable_shared_from_this<Core> {
    // Guards queue, to_drain, failed and stopped. The limits and wake_fd are set before the I/O
    // thread starts and stay unchanged while it runs; listen_fd belongs to that thread from then
    // on, so it reads it without the lock.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::unique_ptr<LoopbackRequest>> queue;
    std::vector<int> to_drain;  // answered connections handed back for a graceful close
    bool failed = false;        // no longer accepting
    bool stopped = false;       // the I/O thread is ending or gone
    int listen_fd = -1;
    int wake_fd = -1;
    std::size_t body_cap = 0;
    std::chrono::milliseconds request_deadline{0};
    std::chrono::milliseconds evictable_after{0};
    std::thread io;

    // Several wakes before the next poll add up in the eventfd counter and cost one round of the
    // loop.
    void wake() {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    }

    // Hands an answered connection to the I/O thread, or closes it at once
    // when that thread has ended.
    void release(int fd) {
        {
            // stopped is tested and the fd queued under one lock. While stopped is false the wake
            // fd is still open and the loop will still look at to_drain, so the socket cannot be
            // left behind between the two steps.
            std::lock_guard lock(mutex);
            if (!stopped) {
                to_drain.push_back(fd);
                wake();
                return;
            }
        }
        ::close(fd);
    }

    void run();
};

namespace {

// One connection being read: the raw bytes and where the parse stands.
struct Connection {
    // Set to -1 once a request or the draining list has taken the socket over; the clean-up code
    // closes only what is still here.
    int fd = -1;
    std::string in;
    // Moves forward with every read and decides who is evicted. The deadline below is fixed when
    // the connection is accepted, so a client that sends a byte now and then does not gain time.
    Clock::time_point last_activity = Clock::now();
    Clock::time_point deadline;  // for the whole request
    std::size_t poll_index = 0;  // its entry in this round's poll list; 0 when it has none
    // Once the head is parsed:
    bool head_done = false;
    std::string method, target;
    std::vector<HttpHeader> headers;
    std::string body;
    bool body_cut = false;  // only the first cap bytes are kept
    std::size_t pos = 0;  // next unparsed byte of `in`
    bool chunked = false;
    std::size_t content_length = 0;
    std::size_t chunk_left = 0;  // bytes of the current chunk still to read
    enum class Chunk { Size, Data, DataEnd, Trailers } chunk_state = Chunk::Size;
};

enum class Parse { NeedMore, Done, Reject };

// Paths that refuse a request without setting a status are answered with 400.
struct Rejection {
    int status = 400;
};

// Parses the head in `c.in`; on success fills the request line, the
// headers and the framing of the body.
Parse parse_head(Connection& c, std::size_t body_cap, Rejection& why) {
    std::size_t start = 0;
    while (c.in.compare(start, 2, "\r\n") == 0) start += 2;  // stray blank lines before a request
    // Nothing but c.in survives an unfinished head: each call searches again from the first byte,
    // and the connection's fields are filled in only after the end was found.
    std::size_t end = c.in.find("\r\n\r\n", start);
    if (end == std::string::npos) {
        if (c.in.size() > kMaxHead) {
            why.status = 431;
            return Parse::Reject;
        }
        return Parse::NeedMore;
    }
    // Needed besides the check above, since one read can bring up to 64 KiB. With 60 KiB waiting,
    // a read may complete a head that ends at 100 KiB, and that is refused too.
    if (end > kMaxHead) {
        why.status = 431;
        return Parse::Reject;
    }
    std::string_view head(c.in.data() + start, end - start);
    if (head.find('\0') != std::string_view::npos) return Parse::Reject;

    std::vector<std::string_view> lines;
    for (std::size_t p = 0;;) {
        std::size_t nl = head.find("\r\n", p);
        lines.push_back(head.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p));
        if (nl == std::string_view::npos) break;
        p = nl + 2;
    }
    // Splitting took out the CRLF pairs, so any CR or LF still present stands alone. Other parsers
    // may treat it as a line end and see different headers.
    for (auto line : lines)
        if (line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos)
            return Parse::Reject;

    std::string_view first = lines[0];
    std::size_t s1 = first.find(' ');
    // Exactly two spaces must separate method, target and version. The test on s1 keeps the second
    // search from starting at npos + 1, which would wrap to 0.
    std::size_t s2 = s1 == std::string_view::npos ? s1 : first.find(' ', s1 + 1);
    if (s2 == std::string_view::npos || first.find(' ', s2 + 1) != std::string_view::npos) return Parse::Reject;
    std::string_view method = first.substr(0, s1);
    std::string_view target = first.substr(s1 + 1, s2 - s1 - 1);
    std::string_view version = first.substr(s2 + 1);
    if (!is_token(method) || target.empty()) return Parse::Reject;
    for (char ch : target)
        if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7F) return Parse::Reject;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        // "HTTP/2.0" gets 505, while a last word that is not an HTTP version at all gets 400.
        why.status = version.substr(0, 5) == "HTTP/" ? 505 : 400;
        return Parse::Reject;
    }
    c.method = method;
    c.target = target;

    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.empty() || line.front() == ' ' || line.front() == '\t') return Parse::Reject;  // folded lines
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return Parse::Reject;
        c.headers.push_back({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
    }

    // Framing of the body.
    bool has_length = false;
    std::size_t length = 0;
    bool has_encoding = false;
    bool expect_continue = false;
    for (const auto& h : c.headers) {
        if (iequals(h.name, "Content-Length")) {
            std::string_view v = h.value;
            // Eighteen digits are at most 999999999999999999, which fits in 64 bits, so stoull
            // cannot throw. A sign, a space inside or a list such as "5, 5" fails the digit test.
            if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
                return Parse::Reject;
            std::size_t n = std::stoull(std::string(v));
            // A repeated length is accepted when it agrees: 5 and 5 pass, 5 and 6 are refused.
            if (has_length && n != length) return Parse::Reject;
            has_length = true;
            length = n;
        } else if (iequals(h.name, "Transfer-Encoding")) {
            // A single plain "chunked" is the one encoding parse_body can undo. "gzip, chunked" or
            // a second such header is answered with 501.
            if (has_encoding || !iequals(h.value, "chunked")) {
                why.status = 501;
                return Parse::Reject;
            }
            has_encoding = true;
        } else if (iequals(h.name, "Expect") && iequals(h.value, "100-continue")) {
            expect_continue = true;
        }
    }
    // With both headers present the end of the body would be ambiguous, and HTTP/1.0 has no
    // chunked encoding.
    if (has_encoding && (has_length || version == "HTTP/1.0")) return Parse::Reject;

    c.head_done = true;
    // Skips the blank line, so body bytes that came in the same read start at pos.
    c.pos = end + 4;
    c.chunked = has_encoding;
    c.content_length = has_length ? length : 0;
    // Of a longer body only the first cap bytes are read; the rest is left.
    c.body_cut = !c.chunked && c.content_length > body_cap;
    // Lowering the length makes parse_body finish at the cap. With a cap of 1000 and an announced
    // 5000, it reads 1000 bytes and the request is delivered with body_cut set.
    if (c.body_cut) c.content_length = body_cap;
    if (c.content_length == 0 && !c.chunked) return Parse::Done;
    // The interim answer goes out only while no body byte has arrived; a client that has already
    // begun to send is not waiting for it.
    if (expect_continue && version == "HTTP/1.1" && (c.chunked || c.content_length > 0) &&
        c.pos >= c.in.size()) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        write_all(c.fd, kContinue, Clock::now() + std::chrono::seconds(1));
    }
    return Parse::NeedMore;
}

// Reads as much of the body as has arrived.
Parse parse_body(Connection& c, std::size_t cap) {
    Connection& r = c;
    if (!c.chunked) {
        // Progress is the size of the body so far, so nothing else has to be remembered between
        // reads. Bytes beyond the announced length stay in c.in unused.
        std::size_t want = c.content_length - r.body.size();
        std::size_t take = std::min(want, c.in.size() - c.pos);
        r.body.append(c.in, c.pos, take);
        c.pos += take;
        return r.body.size() == c.content_length ? Parse::Done : Parse::NeedMore;
    }
    // Goes from Size to Data to DataEnd and back to Size until a chunk of size 0 leads to
    // Trailers. In "5\r\nhello\r\n0\r\n\r\n" the body is "hello". chunk_state and pos carry the
    // position over to the next read, so a chunk may be split at any byte.
    for (;;) {
        switch (c.chunk_state) {
            case Connection::Chunk::Size: {
                std::size_t nl = c.in.find("\r\n", c.pos);
                if (nl == std::string::npos) return c.in.size() - c.pos > 1024 ? Parse::Reject : Parse::NeedMore;
                std::string_view line(c.in.data() + c.pos, nl - c.pos);
                // Drops a chunk extension, the optional text after a semicolon.
                line = line.substr(0, line.find(';'));
                line = trim(line);
                // Fifteen hex digits are 60 bits, so neither the size computed below nor its sum
                // with the body length can overflow 64 bits.
                if (line.empty() || line.size() > 15) return Parse::Reject;
                std::size_t size = 0;
                for (char ch : line) {
                    int d = ch >= '0' && ch <= '9' ? ch - '0'
                          : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                          : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
                    if (d < 0) return Parse::Reject;
                    // "1a" gives 1, then 1 * 16 + 10 = 26.
                    size = size * 16 + static_cast<std::size_t>(d);
                }
                c.pos = nl + 2;
                if (size == 0) {
                    c.chunk_state = Connection::Chunk::Trailers;
                } else {
                    if (r.body.size() + size > cap) {
                        // Keep up to the cap, then stop reading.
                        r.body_cut = true;
                        // With a cap of 10 and 8 bytes held, a chunk of 5 is shortened to 2. If
                        // the body already holds 10 the size becomes 0 and the request is done at
                        // once.
                        size = cap - r.body.size();
                        if (size == 0) return Parse::Done;
                    }
                    c.chunk_left = size;
                    c.chunk_state = Connection::Chunk::Data;
                }
                break;
            }
            case Connection::Chunk::Data: {
                std::size_t take = std::min(c.chunk_left, c.in.size() - c.pos);
                r.body.append(c.in, c.pos, take);
                c.pos += take;
                c.chunk_left -= take;
                if (c.chunk_left > 0) return Parse::NeedMore;
                // A shortened chunk has more data next, not its closing CRLF, so DataEnd would
                // wrongly refuse it.
                if (r.body_cut) return Parse::Done;
                c.chunk_state = Connection::Chunk::DataEnd;
                break;
            }
            case Connection::Chunk::DataEnd:
                if (c.in.size() - c.pos < 2) return Parse::NeedMore;
                if (c.in.compare(c.pos, 2, "\r\n") != 0) return Parse::Reject;
                c.pos += 2;
                c.chunk_state = Connection::Chunk::Size;
                break;
            case Connection::Chunk::Trailers: {
                std::size_t nl = c.in.find("\r\n", c.pos);
                if (nl == std::string::npos) return c.in.size() - c.pos > kMaxHead ? Parse::Reject : Parse::NeedMore;
                // Trailer fields are skipped, not stored; an empty line ends the body.
                bool last = nl == c.pos;
                c.pos = nl + 2;
                if (last) return Parse::Done;
                break;
            }
        }
    }
}

// Called after a read that left the request unfinished. The parse state is kept as byte counts,
// and pos is the only offset into the buffer, so resetting pos is enough. Waiting for more than 64
// KiB avoids moving the rest of the buffer after each read.
void drop_parsed(Connection& c) {
    // Keep the buffer small while a long body streams in.
    if (c.pos > 64 * 1024) {
        c.in.erase(0, c.pos);
        c.pos = 0;
    }
}

}  // namespace

void Core::run() {
    std::list<Connection> connections;
    // An answered connection whose further input is thrown away. Entries are appended with the
    // same time span, so the front one has been here longest and is the one to give up first.
    struct Draining {
        int fd;
        Clock::time_point until;
        std::size_t poll_index = 0;
    };
    std::list<Draining> draining;
    bool accepting = true;
    Clock::time_point accept_paused_until{};

    // The connection being read that has been quiet longest, when it has
    // been quiet long enough to give its place up: a client that has only
    // just connected has not had its chance to send yet.
    auto evictable = [&](Clock::time_point now) {
        auto oldest = std::min_element(connections.begin(), connections.end(), [](const auto& a, const auto& b) {
            return a.last_activity < b.last_activity;
        });
        // With no connections min_element returns end(), which callers read as nobody to evict.
        if (oldest != connections.end() && now - oldest->last_activity < evictable_after) oldest = connections.end();
        return oldest;
    };
    // Makes room for one more connection: an answered one first, else an
    // evictable one. False when none can go.
    auto drop_oldest = [&](Clock::time_point now) {
        if (!draining.empty()) {
            ::close(draining.front().fd);
            draining.pop_front();
            return true;
        }
        auto oldest = evictable(now);
        if (oldest == connections.end()) return false;
        ::close(oldest->fd);
        connections.erase(oldest);
        return true;
    };
    auto full = [&] { return connections.size() + draining.size() >= kMaxConnections; };

    // Answers on the I/O thread, hence the short write time, then moves the socket to draining.
    // Setting fd to -1 keeps the caller, which erases the connection next, from closing it.
    auto reject = [&](Connection& c, int status) {
        HttpResponse response{status, {{"Content-Type", "text/plain; charset=utf-8"}}, reason_phrase(status)};
        write_all(c.fd, serialize(response, false), Clock::now() + std::chrono::seconds(1));
        ::shutdown(c.fd, SHUT_WR);
        draining.push_back({c.fd, Clock::now() + kDrainTime});
        c.fd = -1;
    };

    // A complete request (or one whose body stopped short): the fd now
    // belongs to the request.
    auto deliver = [&](Connection& c, bool body_unreadable = false) {
        // The request holds a shared pointer to this Core, so it can still hand its socket back
        // after the server object is gone. It is filled in before the lock is taken, and the
        // receiving thread sees it only once it is complete.
        auto request = std::make_unique<LoopbackRequest>(shared_from_this(), c.fd);
        c.fd = -1;
        request->method = std::move(c.method);
        request->target = std::move(c.target);
        request->headers = std::move(c.headers);
        request->body_cut = c.body_cut;
        request->body_unreadable = body_unreadable;
        request->body = std::move(c.body);
        std::lock_guard lock(mutex);
        queue.push_back(std::move(request));
        ready.notify_one();
    };

    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stopped) break;
            for (int fd : to_drain) draining.push_back({fd, Clock::now() + kDrainTime});
            to_drain.clear();
            // Sockets that come back from requests were not counted while those were being
            // answered, so the total can now exceed the limit. Only draining entries are closed
            // for it; connections being read stay.
            while (connections.size() + draining.size() > kMaxConnections && !draining.empty()) {
                ::close(draining.front().fd);
                draining.pop_front();
            }
            // Other code only sets the flag; the listener is closed here, between two polls, so
            // its fd is not closed while poll waits on it. Connections already accepted are still
            // read and delivered.
            if (failed && accepting) {
                accepting = false;
                ::close(listen_fd);
                listen_fd = -1;
            }
        }

        std::vector<pollfd> fds;
        // The wake fd is entry 0 and the listener, when polled, entry 1. That is why a poll_index
        // of 0 can mean that a connection has no entry.
        fds.push_back({wake_fd, POLLIN, 0});
        // At the limit with nothing that may go, new clients wait in the
        // listen queue until a place frees or a connection turns evictable.
        auto now = Clock::now();
        bool room = !full() || !draining.empty() || evictable(now) != connections.end();
        bool poll_listener = accepting && now >= accept_paused_until && room;
        if (poll_listener) fds.push_back({listen_fd, POLLIN, 0});
        // Indices are kept per entry: accepting below may drop old entries.
        for (auto& c : connections) {
            c.poll_index = fds.size();
            fds.push_back({c.fd, POLLIN, 0});
        }
        for (auto& d : draining) {
            d.poll_index = fds.size();
            fds.push_back({d.fd, POLLIN, 0});
        }

        // Sleeps until the earliest thing that depends on time: the end of an accept pause, a
        // connection turning evictable while there is no room, a request deadline or the end of a
        // drain.
        auto next = now + std::chrono::seconds(60);
        if (accepting && !poll_listener) next = std::min(next, accept_paused_until);
        if (accepting && !room)
            for (auto& c : connections) next = std::min(next, c.last_activity + evictable_after);
        for (auto& c : connections) next = std::min(next, c.deadline);
        for (auto& d : draining) next = std::min(next, d.until);
        // The cast cuts off fractions, so 0.4 ms would become 0 and the loop would spin until the
        // time came. The added millisecond makes it wake just after. A time already past is raised
        // to 0 below, as a negative timeout would block.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0)));
        if (n < 0 && errno != EINTR) break;
        now = Clock::now();

        if (fds[0].revents & POLLIN) {
            uint64_t count;
            // Reading resets the counter, without which poll would return at once each round. What
            // the wake was for is picked up under the lock at the top of the next round.
            [[maybe_unused]] auto r = ::read(wake_fd, &count, sizeof count);
        }

        if (poll_listener && fds[1].revents) {
            if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                std::lock_guard lock(mutex);
                failed = true;
                ready.notify_all();
            } else {
                for (;;) {
                    // Room is made before accepting, so a client that cannot be served stays in
                    // the listen queue.
                    if (full() && !drop_oldest(now)) break;
                    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (fd >= 0) {
                        Connection c;
                        c.fd = fd;
                        c.last_activity = now;
                        c.deadline = now + request_deadline;
                        connections.push_back(std::move(c));
                        continue;
                    }
                    // These concern this call or one client that has already gone; the next client
                    // in the queue may be fine.
                    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                        // Free a descriptor of our own for the next accept, or wait.
                        if (!drop_oldest(now)) accept_paused_until = now + kAcceptBackoff;
                        break;
                    }
                    // EAGAIN is the normal way out, once the listen queue is empty. Errors not
                    // listed here or above mean the listener is unusable, and receive then reports
                    // failure.
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EPERM) break;
                    std::lock_guard lock(mutex);
                    failed = true;
                    ready.notify_all();
                    break;
                }
            }
        }

        // Read what arrived and parse it.
        for (auto it = connections.begin(); it != connections.end();) {
            Connection& c = *it;
            // A connection accepted in this round was not part of the poll and has no entry; it is
            // first read in the next round.
            short revents = c.poll_index ? fds[c.poll_index].revents : 0;
            bool drop = false;
            if (revents) {
                char buf[64 * 1024];
                ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
                if (got > 0) {
                    c.in.append(buf, static_cast<std::size_t>(got));
                    c.last_activity = now;
                    Rejection why;
                    Parse state = Parse::NeedMore;
                    if (!c.head_done) state = parse_head(c, body_cap, why);
                    // parse_head returns NeedMore both for an unfinished head and for a finished
                    // one with a body to come; head_done tells them apart. Body bytes from the
                    // same read are thus used now, without waiting for more input.
                    if (state == Parse::NeedMore && c.head_done) state = parse_body(c, body_cap);
                    if (state == Parse::NeedMore) {
                        drop_parsed(c);
                    } else if (state == Parse::Reject) {
                        reject(c, why.status);
                        drop = true;
                    } else {
                        deliver(c);
                        drop = true;
                    }
                } else if (got == 0 && c.head_done) {
                    deliver(c, true);  // the client stopped short of the body it announced
                    drop = true;
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK)) {
                    drop = true;
                }
            }
            // Checked even when data has just arrived, so sending slowly does not extend the
            // deadline.
            if (!drop && now >= c.deadline) {
                // Too slow, or silent: a request whose head came is answered
                // for its body; anything less is closed.
                if (c.head_done) deliver(c, true);
                drop = true;
            }
            if (drop) {
                // Still set only if neither reject nor deliver took the socket.
                if (c.fd >= 0) ::close(c.fd);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }

        for (auto it = draining.begin(); it != draining.end();) {
            bool done = now >= it->until;
            if (!done && it->poll_index && fds[it->poll_index].revents) {
                char buf[16 * 1024];
                ssize_t got = ::recv(it->fd, buf, sizeof buf, 0);
                done = got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK);
            }
            if (done) {
                ::close(it->fd);
                it = draining.erase(it);
            } else {
                ++it;
            }
        }
    }

    for (auto& c : connections)
        if (c.fd >= 0) ::close(c.fd);
    for (auto& d : draining) ::close(d.fd);
    // Setting stopped and emptying to_drain under one lock leaves no gap: a socket handed back
    // earlier is closed here, and one released later sees stopped and is closed by its own thread.
    std::lock_guard lock(mutex);
    // From here answered connections close at once, and receive fails.
    stopped = true;
    failed = true;
    for (int fd : to_drain) ::close(fd);
    to_drain.clear();
    if (listen_fd >= 0) ::close(listen_fd);
    listen_fd = -1;
    ready.notify_all();
}

}  // namespace loopback_detail

using loopback_detail::Core;

LoopbackRequest::LoopbackRequest(std::shared_ptr<Core> core, int fd) : core_(std::move(core)), fd_(fd) {}

LoopbackRequest::~LoopbackRequest() { close_connection(); }

// The pointer refers into `headers` and is valid as long as that vector is left alone; null means
// there is no such header.
const std::string* LoopbackRequest::header(std::string_view name) const {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return &h.value;
    return nullptr;
}

// Writes on the caller's thread, so a slow reader holds up that caller for up to the write timeout
// and not the I/O loop. A second call does nothing, because the socket has been given away.
void LoopbackRequest::respond(const HttpResponse& response) {
    if (fd_ < 0) return;
    write_all(fd_, serialize(response, method == "HEAD"), Clock::now() + kWriteTimeout);
    close_connection();
}

// Shutting down the sending side tells the client the answer is complete while its remaining input
// can still be drained. The fd of -1 turns the later call from the destructor into a no-op.
void LoopbackRequest::close_connection() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_WR);
    core_->release(fd_);
    fd_ = -1;
}

std::shared_ptr<LoopbackServer> LoopbackServer::bind(std::size_t body_cap, std::string& error,
                                                     std::chrono::milliseconds request_deadline,
                                                     std::chrono::milliseconds evictable_after) {
    // Non-blocking, because the I/O loop accepts until the call reports EAGAIN; a blocking
    // listener would stop it there.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = shell::os_error_text(errno);
        return nullptr;
    }
    // The error text is built as the argument, before close can change errno.
    auto fail = [&](std::string text) {
        error = std::move(text);
        ::close(fd);
        return nullptr;
    };
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname below reads back which one it gave.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(shell::os_error_text(errno));
    if (::listen(fd, 128) != 0) return fail(shell::os_error_text(errno));
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || bound.ss_family != AF_INET)
        return fail("no bound port");
    uint16_t port = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    if (port == 0) return fail("no bound port");

    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) return fail(shell::os_error_text(errno));

    auto core = std::make_shared<Core>();
    core->listen_fd = fd;
    core->wake_fd = wake;
    core->body_cap = body_cap;
    core->request_deadline = request_deadline;
    core->evictable_after = evictable_after;
    try {
        // All settings are stored before the thread starts, so it can read them without the lock.
        // The lambda's own shared pointer keeps Core alive while run is active and makes
        // shared_from_this valid in it.
        core->io = std::thread([core] { core->run(); });
    } catch (const std::system_error& e) {
        ::close(wake);
        return fail(shell::os_error_text(e.code().value()));
    }
    return std::shared_ptr<LoopbackServer>(new LoopbackServer(std::move(core), port));
}

LoopbackServer::LoopbackServer(std::shared_ptr<Core> core, uint16_t port) : core_(std::move(core)), port_(port) {}

LoopbackServer::~LoopbackServer() {
    // Queued requests are moved out here because destroying one calls release, which takes the
    // same mutex; doing that under the lock below would deadlock.
    std::deque<std::unique_ptr<LoopbackRequest>> dropped;
    {
        std::lock_guard lock(core_->mutex);
        core_->stopped = true;
        dropped.swap(core_->queue);
        core_->wake();
    }
    // The join must come before the wake fd is closed, as the loop polls that fd until it ends.
    // release no longer writes to it either, because stopped is set.
    if (core_->io.joinable()) core_->io.join();
    // The I/O thread has closed the listener and its connections. Late
    // answers still write through their own fds; only the wake fd goes.
    ::close(core_->wake_fd);
    dropped.clear();  // closes directly now that nothing drains
}

LoopbackServer::Received LoopbackServer::receive(std::chrono::milliseconds timeout,
                                                 std::unique_ptr<LoopbackRequest>& out) {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait_for(lock, timeout, [&] { return !core_->queue.empty() || core_->failed; });
    // The queue is looked at before the failure flag, so requests that were complete when
    // accepting ended are still handed out.
    if (!core_->queue.empty()) {
        out = std::move(core_->queue.front());
        core_->queue.pop_front();
        return Received::Request;
    }
    return core_->failed ? Received::Failed : Received::TimedOut;
}

// Returns before the port is closed; the I/O thread does that when the wake brings it to its next
// round.
void LoopbackServer::close_listener() {
    std::lock_guard lock(core_->mutex);
    core_->failed = true;
    core_->wake();
    core_->ready.notify_all();
}

std::string bind_failure_text(const std::string& error) {
    // Compares with the literal that bind passes to fail, so the two texts have to be changed
    // together.
    return error == "no bound port" ? error : "bind: " + error;
}
