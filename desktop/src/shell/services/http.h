// HTTP requests on behalf of the page, over libsoup, so the page's policy and
// CORS do not apply; every request URL must lie in the caller's URL scope.
//
//   fetch {clientConfig: {method, url, headers: [name, value][], data: base64|null}} -> rid
//   fetch_send {rid} -> {status, statusText, url, headers: [name, value][], rid}
//       (rid of the response body; answered when the response head arrives)
//   fetch_read_body {rid} -> base64 of the whole body
//   fetch_cancel {rid} -> null       fetch_cancel_body {rid} -> null
//
// Non-2xx statuses are replies like any other; redirects are followed.
// Everything runs on the main loop; nothing here blocks it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/service.h"

namespace shell::services {

// Whether `url` lies in one of the scope patterns ("scheme://host[:port]/path",
// "*" as a wildcard). The URL is parsed first and compared part by part, so
// user info, a port or a path cannot pass for the host.
bool url_in_scope(const std::vector<std::string>& patterns, const std::string& url);

class Http final : public Service {
public:
    Http();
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
