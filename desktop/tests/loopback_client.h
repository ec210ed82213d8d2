// A small blocking HTTP/1.1 client over real TCP for the loopback tests: it
// sends bytes exactly as given, so malformed and unusual requests can be tried.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_http {

// The status and headers can be filled in while ok is false: that is a response whose body ended
// before its Content-Length.
struct Response {
    bool ok = false;  // a complete response arrived
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The bytes of the final response as received, head included, without the interim answers
    // before it.
    std::string raw;

    // Names are compared without regard to case and the first match wins. A missing header and one
    // with an empty value both give an empty string.
    std::string header(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            if (n.size() != name.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < n.size(); ++i)
                if (std::tolower(static_cast<unsigned char>(n[i])) != std::tolower(static_cast<unsigned char>(name[i])))
                    same = false;
            if (same) return v;
        }
        return {};
    }
};

// Returns a connected socket that the caller must close, or -1. The timeouts keep a silent server
// from hanging a test; on Linux the send timeout also limits connect.
inline int connect_to(uint16_t port, int timeout_seconds = 10) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv{timeout_seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when this process holds no listening socket on 127.0.0.1:port. It is
// looked up, not probed with a connect: tests run in parallel, and another
// process may bind the port the moment our listener lets it go.
inline bool port_closed(uint16_t port) {
    std::set<std::string> listening;  // socket inodes
    std::ifstream table("/proc/net/tcp");
    if (!table) {  // no procfs: fall back to probing
        int fd = connect_to(port);
        if (fd >= 0) ::close(fd);
        return fd < 0;
    }
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        auto colon = local.find(':');
        if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
        if (local.substr(0, colon) != "0100007F" && local.substr(0, colon) != "00000000") continue;
        // The port is plain hex: "1F90" is 8080.
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) listening.insert(inode);
    }
    if (listening.empty()) return true;
    // With an error code, a descriptor that vanishes during the walk is skipped instead of
    // throwing.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // A socket's link reads like "socket:[12345]". Skipping the 8 characters of the prefix and
        // taking 14 - 9 = 5 drops the closing bracket and leaves the inode 12345.
        if (!error && target.rfind("socket:[", 0) == 0 && listening.count(target.substr(8, target.size() - 9)))
            return false;
    }
    // Somebody listens on the port, but none of this process's descriptors is that socket.
    return true;
}

// Waits up to `limit` for a listener to let its port go.
inline bool closes_within(uint16_t port, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (port_closed(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look covers a limit of zero and a port let go during the final sleep.
    return port_closed(port);
}

// send may take just part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// closed peer into a false result instead of a SIGPIPE that would end the test process.
inline bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads one response (skipping interim 1xx answers), by Content-Length or to EOF.
inline Response read_response(int fd) {
    Response r;
    std::string in;
    char buf[65536];
    for (;;) {
        std::size_t end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::string head = in.substr(0, end);
            // In "HTTP/1.1 200 OK" the status is the three characters from offset 9.
            int status = std::atoi(head.substr(9, 3).c_str());
            if (status >= 100 && status < 200) {
                in.erase(0, end + 4);
                // Searches again before receiving, because the final head may already be in the
                // buffer behind the interim one.
                continue;
            }
            r.status = status;
            std::size_t p = head.find("\r\n");
            while (p != std::string::npos) {
                std::size_t next = head.find("\r\n", p + 2);
                // p is at the line break before the header, hence the 2. The last header has no
                // break after it, as the head was cut before the blank line, so it runs to the
                // end.
                std::string line = head.substr(p + 2, next == std::string::npos ? std::string::npos : next - p - 2);
                std::size_t colon = line.find(':');
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                r.headers.emplace_back(line.substr(0, colon), value);
                p = next;
            }
            std::string length = r.header("Content-Length");
            if (!length.empty()) {
                std::size_t want = std::stoull(length);
                // Part of the body often arrives with the head, so just the remainder is awaited.
                // A close or a timeout ends the loop early and leaves ok false.
                while (in.size() - end - 4 < want) {
                    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    in.append(buf, static_cast<std::size_t>(n));
                }
                r.body = in.substr(end + 4, want);
                r.ok = in.size() - end - 4 >= want;
                r.raw = in.substr(0, end + 4 + want);
                return r;
            }
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t end = in.find("\r\n\r\n");
    // The status is set once a final head has been parsed, so a connection that closes after
    // interim answers alone does not count as a response.
    if (end != std::string::npos && r.status) {
        r.body = in.substr(end + 4);
        r.ok = true;
    }
    r.raw = in;
    return r;
}

// Sends the raw bytes and reads the answer.
inline Response send_raw(uint16_t port, std::string_view raw) {
    int fd = connect_to(port);
    if (fd < 0) return {};
    // The result is ignored on purpose of reading on: a server may answer and close before it has
    // taken all the bytes, and that answer is still wanted.
    send_all(fd, raw);
    Response r = read_response(fd);
    ::close(fd);
    return r;
}

// Headers are written as given, with no escaping, and no Host is added. Content-Length is added
// for a body of any method and for POST and PUT even when the body is empty, so a caller that
// passes its own sends two.
inline std::string build_request(std::string_view method, std::string_view target,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 std::string_view body) {
    std::string raw = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    for (const auto& [n, v] : headers) raw += n + ": " + v + "\r\n";
    if (!body.empty() || method == "POST" || method == "PUT") raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "\r\n";
    raw += body;
    return raw;
}

inline Response request(uint16_t port, std::string_view method, std::string_view target,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        std::string_view body = {}) {
    return send_raw(port, build_request(method, target, headers, body));
}

}  // namespace test_http
