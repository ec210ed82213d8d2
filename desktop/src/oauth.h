// Sign-in through the system browser: a loopback listener receives the
// session token at /cb once the service has signed the user in, and hands it
// to the waiting qv_oauth_await.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "background_threads.h"
#include "loopback.h"
#include "one_shot.h"
#include "shell/invoke.h"

// What a listener produces once: the token, or an error text.
struct SignInResult {
    bool ok = false;
    std::string text;
};

// What ends one listener: its stop flag, and its server for the end of the
// program, which does not wait for the next poll.
struct SignInStop {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::weak_ptr<LoopbackServer> server;  // owned by the listener thread
};

struct PendingSignIn {
    OneShot<SignInResult>::Receiver result;
    SignInStop stop;
};

// Shared state: the one sign-in that qv_oauth_await may still take.
struct OAuthListener {
    std::mutex mutex;
    std::optional<PendingSignIn> pending;
    LoopbackTimings timings;
    // Listeners whose result an await is waiting for, and those waits.
    std::list<SignInStop> awaited;
    BackgroundThreads waits;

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
// At the end of the program: ends every listener at once, so each wait
// answers "cancelled", and returns once no wait runs any more.
void stop_sign_in(OAuthListener& listener);
