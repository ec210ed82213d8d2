// Sign-in through the system browser: a loopback listener receives the
// session token at /cb once the service has signed the user in, and hands it
// to the waiting qv_oauth_await.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "loopback.h"
#include "one_shot.h"
#include "shell/invoke.h"

// What a listener produces once: the token, or an error text.
struct SignInResult {
    bool ok = false;
    std::string text;
};

struct PendingSignIn {
    OneShot<SignInResult>::Receiver result;
    std::shared_ptr<std::atomic<bool>> cancel;
};

// Shared state: the one sign-in that qv_oauth_await may still take.
struct OAuthListener {
    std::mutex mutex;
    std::optional<PendingSignIn> pending;
    LoopbackTimings timings;

    ~OAuthListener();
};

// The decoded value of the first `key=` pair of a raw query, or nothing.
std::optional<std::string> oauth_query_param(std::string_view query, std::string_view key);

// The small page the browser tab shows after the callback.
HttpResponse oauth_result_page(std::string_view message, int status = 200);

// Replies {port, state}; cancels any pending sign-in first.
shell::Outcome qv_oauth_listen(OAuthListener& listener);
// Returns at once; the wait runs on its own thread and answers `resolver`
// with {token} or an error text.
void qv_oauth_await(OAuthListener& listener, shell::Resolver resolver);
// Replies null.
shell::Outcome qv_oauth_cancel(OAuthListener& listener);
