/*
 * Runs a browser sign-in over a loopback HTTP listener. Listening starts a detached thread that
 * owns the server and sends one result through a one-shot channel; awaiting takes the receiving
 * end and waits for it on a further thread. The mutex guards the pending sign-in and the list of
 * awaited ones, and a shared atomic flag tells a listener thread to end. A listen must come before
 * an await, a sign-in can be awaited once, and a new listen or a cancel ends only a sign-in not
 * yet awaited.
 */
#include "oauth.h"

#include <system_error>
#include <thread>

#include "secret_token.h"
#include "shell/sys_error.h"
#include "shell/utf8.h"

namespace {

// The sign-in reads (and ignores) at most this much of a callback's body.
constexpr std::size_t kCallbackBodyCap = 64 * 1024;

constexpr std::string_view kNotFound = "Not found.";
constexpr std::string_view kNotVerified = "Sign-in could not be verified.";
constexpr std::string_view kDidNotComplete =
    "Sign-in didn't complete. You can close this window and try again in Quorvane.";
constexpr std::string_view kSignedIn = "You're signed in. You can close this window and return to Quorvane.";
constexpr std::string_view kNoSession = "No session was returned. You can close this window and try again.";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes a form-style value: "a+b%21" becomes "a b!". A percent sign without two hex digits after
// it stays as it is, so "50%" is unchanged. The UTF-8 step comes last because one character may
// span several escapes.
std::string percent_decode(std::string_view raw) {
    std::string bytes;
    bytes.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
            // For "%41" this is 4 * 16 + 1 = 65, the letter A.
            bytes += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return shell::utf8::lossy(bytes);
}

void stop(PendingSignIn& pending) {
    if (pending.stop.cancel) pending.stop.cancel->store(true);
}

// Serves one sign-in: answers callbacks until one carries a result, the
// flag is set or the server fails.
void run_sign_in_listener(std::shared_ptr<LoopbackServer> server, std::string state,
                          std::shared_ptr<std::atomic<bool>> cancel, OneShot<SignInResult>::Sender sender,
                          std::chrono::milliseconds poll) {
    for (;;) {
        if (cancel->load()) break;
        std::unique_ptr<LoopbackRequest> request;
        auto received = server->receive(poll, request);
        // A timeout is normal: it leads back to the flag check, so a cancelled listener ends after
        // about one poll interval.
        if (received == LoopbackServer::Received::TimedOut) continue;
        if (received == LoopbackServer::Received::Failed) break;

        std::string_view target = request->target;
        std::size_t question = target.find('?');
        std::string_view path = target.substr(0, question);
        std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

        // Browsers also ask for things like a favicon; such requests get an answer and the
        // listener keeps waiting.
        if (path != "/cb") {
            request->respond(oauth_result_page(kNotFound));
            continue;
        }
        auto got_state = oauth_query_param(query, "state");
        // The state is checked before the error and token are read, so a request without the right
        // state cannot end this sign-in.
        if (!got_state || !secrets_equal(*got_state, state)) {
            request->respond(oauth_result_page(kNotVerified, 403));
            continue;
        }
        // An error outranks a token when the query carries both.
        if (auto error = oauth_query_param(query, "error")) {
            request->respond(oauth_result_page(kDidNotComplete));
            sender.send({false, *error});
            return;
        }
        auto token = oauth_query_param(query, "token");
        if (token && !token->empty()) {
            request->respond(oauth_result_page(kSignedIn));
            sender.send({true, *token});
            return;
        }
        request->respond(oauth_result_page(kNoSession));
        sender.send({false, "no token in callback"});
        return;
    }
    // Both breaks lead here, so a failed server also reports "cancelled".
    sender.send({false, "cancelled"});
}

}  // namespace

void stop_sign_in(OAuthListener& listener) {
    std::list<SignInStop> stops;
    {
        // The stops are moved out under the lock and used after its release, so closing servers
        // and joining waits does not hold up other users of the mutex.
        std::lock_guard lock(listener.mutex);
        if (listener.pending) stops.push_back(listener.pending->stop);
        listener.pending.reset();
        stops.splice(stops.end(), listener.awaited);
    }
    for (auto& stop : stops) {
        // The flag goes first, so that a listener woken by the closing server leaves its loop
        // whether receive reports a timeout or a failure.
        stop.cancel->store(true);
        // lock() gives null once the listener thread has ended and released its server.
        if (auto server = stop.server.lock()) server->close_listener();
    }
    listener.waits.join_all();
}

// Runs before the members are destroyed, while the waits can still be joined.
OAuthListener::~OAuthListener() { stop_sign_in(*this); }

std::optional<std::string> oauth_query_param(std::string_view query, std::string_view key) {
    std::size_t start = 0;
    for (;;) {
        std::size_t amp = query.find('&', start);
        std::string_view pair = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        std::size_t eq = pair.find('=');
        std::string_view raw_key = pair.substr(0, eq);
        std::string_view raw_value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        // Keys are compared undecoded and the first match wins: in "a=1&a=2" the key "a" gives
        // "1". A key without "=" gives an empty value, not nothing.
        if (raw_key == key) return percent_decode(raw_value);
        if (amp == std::string_view::npos) return std::nullopt;
        start = amp + 1;
    }
}

HttpResponse oauth_result_page(std::string_view message, int status) {
    std::string body =
        "<!doctype html><meta charset=utf-8><title>Quorvane</title>"
        "<body style=\"font-family:system-ui,sans-serif;padding:3rem;text-align:center;color:#333\">"
        "<h2>Quorvane</h2><p>";
    // The message goes in as raw HTML; the sign-in passes only fixed texts and puts no query value
    // in the page.
    body += message;
    body += "</p></body>";
    return {status, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
}

shell::Outcome qv_oauth_listen(OAuthListener& listener) {
    std::lock_guard lock(listener.mutex);
    // The earlier sign-in is given up before the new one is set up, so it stays cancelled even if
    // a step below fails.
    if (listener.pending) {
        stop(*listener.pending);
        listener.pending.reset();
    }

    std::string error;
    auto state = new_secret_token(error);
    if (!state) return shell::Outcome::failure(error);

    auto server = LoopbackServer::bind(kCallbackBodyCap, error, listener.timings.request_deadline);
    if (!server) return shell::Outcome::failure(bind_failure_text(error));
    uint16_t port = server->port();
    // Taken before the server moves into the thread. It does not keep the server alive, so the
    // thread's exit still frees it.
    std::weak_ptr<LoopbackServer> watch = server;

    auto [sender, receiver] = OneShot<SignInResult>::make();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread(run_sign_in_listener, std::move(server), *state, cancel, std::move(sender),
                    listener.timings.poll)
            .detach();
    } catch (const std::system_error& e) {
        return shell::Outcome::failure("start listener: " + shell::os_error_text(e.code().value()));
    }
    // Stored only after the thread has started, so a failed start leaves nothing to await.
    listener.pending = PendingSignIn{std::move(receiver), SignInStop{std::move(cancel), std::move(watch)}};
    return shell::Outcome::success({{"port", port}, {"state", *state}});
}

void qv_oauth_await(OAuthListener& listener, shell::Resolver resolver) {
    std::optional<PendingSignIn> pending;
    std::chrono::milliseconds deadline;
    {
        std::lock_guard lock(listener.mutex);
        // The swap empties the shared slot, so a second await is rejected and a later listen
        // leaves this one running.
        pending.swap(listener.pending);
        deadline = listener.timings.sign_in_deadline;
        if (pending) {
            // Entries whose listener has ended are dropped here, which keeps the list from growing
            // with each sign-in.
            listener.awaited.remove_if([](const SignInStop& stop) { return stop.server.expired(); });
            listener.awaited.push_back(pending->stop);
        }
    }
    if (!pending) {
        resolver.reject("no sign-in in progress");
        return;
    }
    // Copied because the sign-in is moved into the closure before start can throw.
    auto cancel = pending->stop.cancel;
    auto wait = [resolver, deadline](PendingSignIn pending) {
        SignInResult result;
        // The deadline counts from the start of this wait, not from the listen.
        auto outcome = pending.result.wait_until(std::chrono::steady_clock::now() + deadline, result);
        // With the receiver closed a late send is refused; the flag set next ends a listener that
        // is still serving after a timeout.
        pending.result = {};
        stop(pending);
        if (outcome != OneShot<SignInResult>::Wait::Value)
            resolver.reject("timed out waiting for the browser sign-in");
        else if (result.ok)
            resolver.resolve({{"token", result.text}});
        else
            resolver.reject(result.text);
    };
    try {
        listener.waits.start([wait, pending = std::move(*pending)]() mutable { wait(std::move(pending)); });
    } catch (const std::system_error& e) {
        // Nobody could take this listener's result any more: stop it.
        cancel->store(true);
        resolver.reject("join error: " + shell::os_error_text(e.code().value()));
    }
}

shell::Outcome qv_oauth_cancel(OAuthListener& listener) {
    std::lock_guard lock(listener.mutex);
    if (listener.pending) {
        stop(*listener.pending);
        listener.pending.reset();
    }
    return shell::Outcome::success(nullptr);
}
