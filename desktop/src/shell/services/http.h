// HTTP requests on behalf of the page, over libsoup, so the page's policy and
// CORS do not apply; every request URL must lie in the caller's URL scope.
//
//   fetch {clientConfig: {method, url, headers: [name, value][], data: base64|null}} -> rid
//   fetch_send {rid} -> {status, statusText, url, headers: [name, value][], rid}
//       (rid of the response body; answered when the response head arrives)
//   fetch_read_body {rid} -> base64 of the whole body
//   fetch_cancel {rid} -> null       fetch_cancel_body {rid} -> null
//
// Non-2xx statuses are replies like any other; redirects are followed while
// every hop stays in the scope, and a hop that leaves it fails the request.
// A response body never holds its connection: it is read into memory as soon
// as the head arrives (see HttpBodyLimits).
// Everything runs on the main loop; nothing here blocks it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "shell/service.h"

namespace shell::services {

// Whether `url` lies in one of the scope patterns ("scheme://host[:port]/path",
// "*" as a wildcard). The URL is parsed first and compared part by part, so
// user info, a port or a path cannot pass for the host.
bool url_in_scope(const std::vector<std::string>& patterns, const std::string& url);

// How long and how much of a response body is kept for a page that has not
// asked for it yet; tests shorten them.
struct HttpBodyLimits {
    // Read ahead into memory up to this much; a longer body waits, holding its
    // connection, until the page reads it.
    std::size_t read_ahead = 4 * 1024 * 1024;
    // A body paused at the read-ahead limit that nobody asks for is released
    // (and its connection closed) after this long.
    std::chrono::milliseconds paused_release{15'000};
    // A body read completely that nobody asks for is dropped after this long.
    std::chrono::milliseconds unread_expiry{60'000};
};

class Http final : public Service {
public:
    explicit Http(HttpBodyLimits limits = {});
    ~Http() override;
    Http(const Http&) = delete;
    Http& operator=(const Http&) = delete;

    std::string name() const override { return "http"; }
    void start(App& app) override;
    bool handle(const std::string& command, Invoke& invoke, const AclEntry& permission) override;

    // "<product>/<version>", set from the identity when the service starts.
    void set_user_agent(const std::string& user_agent);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace shell::services
