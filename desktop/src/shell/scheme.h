// Custom URI schemes of the webview: the answer is built by a handler free of
// WebKit (see scheme_types.h), either at once on the main thread or on a
// worker thread for handlers that read the disk.
#pragma once

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/scheme_types.h"

namespace shell {

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

struct SchemeOptions {
    bool secure = false;        // a secure context: WebCrypto, randomUUID
    bool cors_enabled = false;  // fetch and module scripts may load from it
    bool asynchronous = false;  // build the answer on a worker thread
};

void register_scheme(WebKitWebContext* context, const std::string& name, SchemeHandler handler,
                     SchemeOptions options);

// Finishes a request with this answer, on the main thread.
void answer_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);

// The path of a URI ("/a/b" of "scheme://host/a/b?q"), query and fragment cut.
std::string uri_path(const std::string& uri);

}  // namespace shell
