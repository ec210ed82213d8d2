// The bridge's own scheme. It serves one thing: a GET of an answer kept for
// the page to fetch (see Bridge), taken once by its token. Everything else is
// refused from its address alone. No request body is ever asked for: a Blob
// body (or a FormData holding one) cannot be told from text before it is
// read, and reading one kills this process, since the Blob's bytes live in
// another one.
#include "shell/bridge.h"

#include <libsoup/soup.h>

#include "shell/scheme.h"

namespace shell {

void Bridge::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* bridge = static_cast<Bridge*>(self);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    if (method && std::string_view(method) == "GET" && path && origin && origin == bridge->allowed_origin_ &&
        webkit_uri_scheme_request_get_web_view(request) == bridge->view_ && bridge->from_own_page()) {
        if (auto envelope = bridge->take_reply(path)) {
            SchemeResponse response;
            response.content_type = "application/json; charset=utf-8";
            response.headers = {{"Access-Control-Allow-Origin", bridge->allowed_origin_}, {"Cache-Control", "no-store"}};
            response.body = std::move(*envelope);
            return answer_scheme_request(request, std::move(response));
        }
    }
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace shell
