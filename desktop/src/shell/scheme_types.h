// A custom-scheme request and its answer, free of WebKit so handlers can be
// tested without a webview.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace shell {

struct SchemeRequest {
    std::string uri;     // the full URI as the webview requested it, e.g. "qvapp://host/path?x"
    std::string method;  // "GET" for ordinary loads
};

struct SchemeResponse {
    int status = 200;
    std::string content_type;  // always sent as a header too
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // bytes
};

}  // namespace shell
