/*
 * Ties custom URI schemes to handlers and turns the handlers' answers into WebKit responses.
 * register_scheme makes one SchemeEntry per scheme, which WebKit passes to on_request with each
 * request. The handler then runs at once, or on a detached thread that sends its answer back
 * through an idle callback. Both ways end in answer_scheme_request on the main thread, since
 * WebKit's objects must not be touched from the worker.
 */
#include "shell/scheme.h"

#include <system_error>
#include <thread>

#include <libsoup/soup.h>

#include "shell/releasing_stream.h"

namespace shell {

namespace {

struct SchemeEntry {
    SchemeHandler handler;
    SchemeOptions options;
};

// Carries one request across threads. The worker fills in `response` and queues the idle callback,
// which answers, drops the reference and deletes this; if no thread starts, on_request does the
// cleaning up.
struct PendingAnswer {
    WebKitURISchemeRequest* request;  // referenced until finished
    SchemeResponse response;
};

const char* reason_phrase(int status) {
    const char* phrase = soup_status_get_phrase(static_cast<guint>(status));
    return phrase ? phrase : "";
}

SchemeRequest to_request(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    return SchemeRequest{uri ? uri : "", method ? method : "GET"};
}

// With `asynchronous` set, each request gets its own thread, so one handler can run several times
// at once and must allow for that. The threads use `entry` without owning it, which works because
// it is never freed.
void on_request(WebKitURISchemeRequest* request, gpointer user_data) {
    auto* entry = static_cast<SchemeEntry*>(user_data);
    SchemeRequest input = to_request(request);
    if (!entry->options.asynchronous) {
        SchemeResponse response = entry->handler(input);
        answer_scheme_request(request, std::move(response));
        return;
    }
    // The worker touches no GObject; the answer goes back through the main loop.
    auto* pending = new PendingAnswer{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), {}};
    // std::thread throws when it cannot start. The lambda has not run then, so `pending` still
    // belongs to this function and the catch block may free it.
    try {
        std::thread([entry, input, pending] {
            pending->response = entry->handler(input);
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    auto* done = static_cast<PendingAnswer*>(data);
                    // Back on the main loop. The answer must come before the unref, which may drop
                    // the last reference to the request.
                    answer_scheme_request(done->request, std::move(done->response));
                    g_object_unref(done->request);
                    delete done;
                    return G_SOURCE_REMOVE;
                },
                pending, nullptr);
        }).detach();
    } catch (const std::system_error& e) {
        // No thread to be had: the request fails, the program goes on.
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "cannot start a worker thread: %s", e.what());
        webkit_uri_scheme_request_finish_error(pending->request, error);
        g_error_free(error);
        g_object_unref(pending->request);
        delete pending;
    }
}

}  // namespace

void answer_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
    // The body is handed over, not copied, and given back as it is read: an answer can be the size of a file.
    const auto size = static_cast<gint64>(response.body.size());
    // The size was taken above because the move leaves response.body without its contents.
    GInputStream* stream = releasing_input_stream(std::move(response.body));
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), reason_phrase(response.status));
    if (!response.content_type.empty()) webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
    // Setting headers replaces them all, the content type included: add it again.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!response.content_type.empty())
        soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
    // Appending keeps repeated names: a header listed twice is sent twice.
    for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, answer);
    // The response holds its own reference to the stream, and the request to the response, so
    // these calls give up only this function's references.
    g_object_unref(answer);
    g_object_unref(stream);
}

void register_scheme(WebKitWebContext* context, const std::string& name, SchemeHandler handler,
                     SchemeOptions options) {
    // Lives as long as the context, which lives until the process ends.
    auto* entry = new SchemeEntry{std::move(handler), options};
    webkit_web_context_register_uri_scheme(context, name.c_str(), on_request, entry, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // These two options are settled once, on the context's security manager; `asynchronous` is
    // read anew for each request.
    if (options.secure) webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    if (options.cors_enabled) webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

std::string uri_path(const std::string& uri) {
    auto scheme_end = uri.find("://");
    size_t start = scheme_end == std::string::npos ? 0 : uri.find('/', scheme_end + 3);
    if (start == std::string::npos) return "/";
    auto end = uri.find_first_of("?#", start);
    return uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace shell
