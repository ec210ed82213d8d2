// The bridge's own scheme. Long calls once came here as POST bodies; now
// every request is refused from its address alone. Its body is never asked
// for: a Blob body (or a FormData holding one) cannot be told from text
// before it is read, and reading one kills this process, since the Blob's
// bytes live in another one.
#include "shell/bridge.h"

namespace shell {

void Bridge::on_post(WebKitURISchemeRequest* request, gpointer) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace shell
