/*
 * Exercises a browser sign-in that returns through a loopback HTTP callback. `qv_oauth_listen`
 * opens a port and hands out a random state, `qv_oauth_await` waits in the background and answers
 * through a resolver, and a request to `/cb` with the matching state ends that wait. The tests
 * play the browser and check both the page it sees and the value the waiter gets. One
 * `OAuthListener` holds the pending sign-in between these calls, so their order decides what a
 * cancel or a second listen affects.
 */
#include "oauth.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "loopback_client.h"

namespace {

using namespace std::chrono_literals;
using shell::Json;

// The expected markup is written out here, so that any change to the served page has to be made in
// both places.
constexpr const char* kPageStart =
    "<!doctype html><meta charset=utf-8><title>Quorvane</title>"
    "<body style=\"font-family:system-ui,sans-serif;padding:3rem;text-align:center;color:#333\">"
    "<h2>Quorvane</h2><p>";

std::string page(const std::string& message) { return kPageStart + message + "</p></body>"; }

// Collects what qv_oauth_await answers.
struct AwaitResult {
    bool ok = false;
    Json value;
};

std::future<AwaitResult> await_sign_in(OAuthListener& listener) {
    // The promise is shared because the answer comes after this function has returned, and because
    // a promise itself cannot be copied along with the callback. It accepts a single value, so a
    // second answer would throw.
    auto promise = std::make_shared<std::promise<AwaitResult>>();
    auto future = promise->get_future();
    qv_oauth_await(listener, shell::Resolver([promise](bool ok, Json value) {
        promise->set_value({ok, std::move(value)});
    }));
    return future;
}

using test_http::closes_within;

class oauth_sign_in : public ::testing::Test {
protected:
    // Short timings keep the tests quick; a test that needs others overrides them before it calls
    // `listen`.
    void SetUp() override {
        listener.timings.poll = 10ms;
        listener.timings.sign_in_deadline = 5s;
    }

    // Listens and returns {port, state}.
    std::pair<uint16_t, std::string> listen() {
        auto outcome = qv_oauth_listen(listener);
        EXPECT_TRUE(outcome.ok) << outcome.error;
        return {outcome.value["port"].get<uint16_t>(), outcome.value["state"].get<std::string>()};
    }

    // Blocks until the page has arrived, so the server must be able to answer without help from
    // this thread.
    static test_http::Response callback(uint16_t port, const std::string& target) {
        return test_http::request(port, "GET", target, {{"Host", "127.0.0.1:" + std::to_string(port)}});
    }

    OAuthListener listener;
};

TEST(oauth_query_param, DecodesTheFirstMatchingPair) {
    struct Case {
        const char* query;
        const char* key;
        // No value means that the key is absent; an empty string means that it is there with
        // nothing after it.
        std::optional<std::string> expected;
    };
    // Keys are compared undecoded and by case, and a pair splits at its first `=`, so `token=a=b`
    // gives "a=b". Incomplete or invalid escapes stay as written: `%zz%41` becomes "%zzA". Bytes
    // that are not valid UTF-8 turn into U+FFFD, one for the truncated `%e2%82`. The expected
    // literal before "A" is split because the hex escape would otherwise take in the A.
    const Case cases[] = {
        {"state=abc&token=t1", "token", "t1"},
        {"token=first&token=second", "token", "first"},
        {"token=&token=second", "token", ""},
        {"token&state=x", "token", ""},
        {"Token=x", "token", std::nullopt},
        {"st%61te=x", "state", std::nullopt},
        {"", "token", std::nullopt},
        {"&&token=a&", "token", "a"},
        {"token=a=b", "token", "a=b"},
        {"token=a%2Bb", "token", "a+b"},
        {"token=a+b", "token", "a b"},
        {"token=x%4", "token", "x%4"},
        {"token=x%", "token", "x%"},
        {"token=%zz%41", "token", "%zzA"},
        {"token=%e2%82%ac", "token", "\xE2\x82\xAC"},
        {"token=%ff%41", "token", "\xEF\xBF\xBD" "A"},
        {"token=%e2%82", "token", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " / " + c.key);
        EXPECT_EQ(oauth_query_param(c.query, c.key), c.expected);
    }
}

TEST(oauth_result_page, IsOneExactLineOfHtml) {
    auto response = oauth_result_page("Not found.");
    EXPECT_EQ(response.status, 200);
    ASSERT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers[0].name, "Content-Type");
    EXPECT_EQ(response.headers[0].value, "text/html; charset=utf-8");
    EXPECT_EQ(response.body, page("Not found."));
    // The status is an optional second argument; left out, it is 200.
    EXPECT_EQ(oauth_result_page("x", 403).status, 403);
}

TEST_F(oauth_sign_in, ListenRepliesPortAndAFreshState) {
    auto first = qv_oauth_listen(listener);
    ASSERT_TRUE(first.ok);
    // Compared as text, because this also pins `port` as the first key of the reply.
    EXPECT_EQ(first.value.dump().substr(0, 8), "{\"port\":");
    std::string state = first.value["state"];
    EXPECT_EQ(state.size(), 43u);
    // Only letters, digits, `-` and `_` appear, so the state can go into a query string without
    // escaping.
    EXPECT_EQ(state.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    auto second = qv_oauth_listen(listener);
    EXPECT_NE(second.value["state"], first.value["state"]);
    EXPECT_NE(second.value["port"], first.value["port"]);
}

TEST_F(oauth_sign_in, RightStateAndTokenEndTheAwait) {
    auto [port, state] = listen();
    auto result = await_sign_in(listener);

    // Other paths and bad states do not end the sign-in.
    auto other = callback(port, "/favicon.ico");
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body, page("Not found."));
    // The path has to match exactly: a trailing slash or other letter case gets the "Not found."
    // page even with the right state.
    EXPECT_EQ(callback(port, "/cb/?state=" + state + "&token=t").body, page("Not found."));
    EXPECT_EQ(callback(port, "/CB?state=" + state + "&token=t").body, page("Not found."));
    // A wrong, missing, empty or overlong state is refused although a token is present, so the
    // state decides before the token counts.
    for (const std::string& query : std::vector<std::string>{"state=wrong&token=t", "token=t", "state=&token=t", "state=" + state + "x&token=t"}) {
        SCOPED_TRACE(query);
        auto refused = callback(port, "/cb?" + query);
        EXPECT_EQ(refused.status, 403);
        EXPECT_EQ(refused.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(refused.body, page("Sign-in could not be verified."));
    }
    // A zero wait only looks: after all these requests the sign-in must still be pending.
    EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);

    // Any method, and the body is ignored.
    auto signed_in = test_http::request(port, "POST", "/cb?token=a%2Bb+c&state=" + state, {}, "ignored body");
    EXPECT_EQ(signed_in.status, 200);
    EXPECT_EQ(signed_in.body, page("You're signed in. You can close this window and return to Quorvane."));
    auto got = result.get();
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.value, Json({{"token", "a+b c"}}));
    EXPECT_TRUE(closes_within(port, 1s));
}

TEST_F(oauth_sign_in, CallbackOutcomesReachTheAwait) {
    struct Case {
        const char* name;
        std::string query;  // after the state
        const char* message;
        bool ok;
        const char* text;
    };
    // The mere presence of `error` decides, so an empty one still beats a token and reaches the
    // waiter as an empty string. A missing and an empty token fail alike. The page has status 200
    // even when the sign-in failed.
    const Case cases[] = {
        {"error value", "&error=access_denied",
         "Sign-in didn't complete. You can close this window and try again in Quorvane.", false, "access_denied"},
        {"empty error wins over a token", "&error=&token=t",
         "Sign-in didn't complete. You can close this window and try again in Quorvane.", false, ""},
        {"empty token", "&token=", "No session was returned. You can close this window and try again.", false,
         "no token in callback"},
        {"no token", "", "No session was returned. You can close this window and try again.", false,
         "no token in callback"},
        {"decoded token", "&token=x%4", "You're signed in. You can close this window and return to Quorvane.", true,
         "x%4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a sign-in of its own, since a callback with the right state uses it up
        // whatever the outcome.
        auto [port, state] = listen();
        auto result = await_sign_in(listener);
        auto response = callback(port, "/cb?state=" + state + c.query);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, page(c.message));
        auto got = result.get();
        EXPECT_EQ(got.ok, c.ok);
        // Success carries an object with the token, failure a bare string.
        if (c.ok)
            EXPECT_EQ(got.value, Json({{"token", c.text}}));
        else
            EXPECT_EQ(got.value, Json(c.text));
        EXPECT_TRUE(closes_within(port, 1s));
    }
}

TEST_F(oauth_sign_in, AwaitWithoutAPendingSignInFails) {
    auto got = await_sign_in(listener).get();
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.value, Json("no sign-in in progress"));

    auto [port, state] = listen();
    // Cancelling removes a sign-in that nobody awaits yet, so the await that follows finds nothing
    // and fails just as it did before any listen.
    auto cancelled = qv_oauth_cancel(listener);
    EXPECT_TRUE(cancelled.ok);
    EXPECT_TRUE(cancelled.value.is_null());
    EXPECT_TRUE(closes_within(port, 1s));
    got = await_sign_in(listener).get();
    EXPECT_EQ(got.value, Json("no sign-in in progress"));

    // Cancelling with nothing pending still replies null.
    EXPECT_TRUE(qv_oauth_cancel(listener).value.is_null());
}

TEST_F(oauth_sign_in, SecondListenCancelsTheFirst) {
    auto [first_port, first_state] = listen();
    // The first sign-in has not been awaited, so it is still the pending one and this call
    // replaces it.
    auto [second_port, second_state] = listen();
    EXPECT_TRUE(closes_within(first_port, 1s));
    auto result = await_sign_in(listener);
    callback(second_port, "/cb?state=" + second_state + "&token=second");
    EXPECT_EQ(result.get().value, Json({{"token", "second"}}));
}

TEST_F(oauth_sign_in, AwaitTimesOutAndStopsTheListener) {
    listener.timings.sign_in_deadline = 50ms;
    auto [port, state] = listen();
    auto started = std::chrono::steady_clock::now();
    auto got = await_sign_in(listener).get();
    // The clock was started after `listen`, so the full 50 ms have to be counted from the await.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.value, Json("timed out waiting for the browser sign-in"));
    EXPECT_TRUE(closes_within(port, 1s));
}

TEST_F(oauth_sign_in, CancelDuringAWaitDoesNotReachIt) {
    auto [port, state] = listen();
    auto result = await_sign_in(listener);
    // Once awaited, a sign-in is no longer the pending one, so cancel finds nothing to stop and
    // still replies null.
    EXPECT_TRUE(qv_oauth_cancel(listener).value.is_null());
    // A retried sign-in runs beside the first.
    auto [retry_port, retry_state] = listen();
    // Unlike a sign-in nobody awaits, the first one keeps its port through both the cancel and the
    // new listen.
    EXPECT_FALSE(test_http::port_closed(port));
    callback(port, "/cb?state=" + state + "&token=first");
    EXPECT_EQ(result.get().value, Json({{"token", "first"}}));

    auto retry = await_sign_in(listener);
    callback(retry_port, "/cb?state=" + retry_state + "&token=again");
    EXPECT_EQ(retry.get().value, Json({{"token", "again"}}));
}

TEST_F(oauth_sign_in, AwaitReturnsAtOnce) {
    listener.timings.sign_in_deadline = 100ms;
    listen();
    auto started = std::chrono::steady_clock::now();
    auto result = await_sign_in(listener);
    // The bound is half the deadline, so an await that blocked until its timeout would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 50ms);
    EXPECT_EQ(result.get().value, Json("timed out waiting for the browser sign-in"));
}

}  // namespace

namespace {

// The end of the program cuts every sign-in wait short, the 300 s one too,
// and no wait runs on after it.
TEST_F(oauth_sign_in, TheEndOfTheProgramEndsEveryWaitAtOnce) {
    // A slow poll and a 300 s deadline mean that the waits cannot finish by themselves within the
    // 2 s allowed below.
    listener.timings.poll = 400ms;
    listener.timings.sign_in_deadline = 300s;
    auto [first_port, first_state] = listen();
    auto first = await_sign_in(listener);
    auto [second_port, second_state] = listen();  // a retried sign-in beside the first
    auto second = await_sign_in(listener);
    listen();  // and one nobody awaits yet

    auto started = std::chrono::steady_clock::now();
    stop_sign_in(listener);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    // `stop_sign_in` must return only after the waits have ended, not merely after asking them to.
    EXPECT_EQ(listener.waits.running(), 0u);
    for (auto* wait : {&first, &second}) {
        // The zero wait requires that both answers were already delivered when the stop returned.
        ASSERT_EQ(wait->wait_for(0ms), std::future_status::ready);
        auto result = wait->get();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.value, "cancelled");
    }
    EXPECT_TRUE(closes_within(first_port, 1s));
    EXPECT_TRUE(closes_within(second_port, 1s));
}

}  // namespace
