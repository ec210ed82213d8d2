/*
 * Tests the local HTTP bridge that passes requests from outside programs to the page, over real
 * loopback connections. The agent_bridge fixture gives each test its own AgentApi and
 * RecordingEmitter, and the test plays the page: enable() starts the bridge, post_async sends a
 * request, wait_for sees its event, and qv_agent_respond answers its id. An accepted request
 * blocks its sender until it is answered or times out, so it is sent from another thread. The
 * files land in a temporary HOME shared by the whole process, whose dot folder SetUp clears before
 * each test.
 */
#include "agent_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "loopback_client.h"

namespace {

using namespace std::chrono_literals;
using shell::Json;
namespace fs = std::filesystem;

// Every test runs with HOME in a temporary folder, set before any thread
// starts and removed when the process ends (also after listing the tests).
struct TemporaryHome {
    TemporaryHome() {
        // mkdtemp writes the chosen name into this array, so it cannot be a string literal. The
        // result points into the array too, which is why path takes a copy before the constructor
        // returns.
        char pattern[] = "/tmp/qv-agent-home-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        // Going on would let the tests write to the user's real home folder.
        if (!made) std::abort();
        ::setenv("HOME", made, 1);
        path = made;
    }
    ~TemporaryHome() {
        // With an error code remove_all does not throw for a file it cannot remove, which in a
        // destructor would end the process.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};
// The paths below are built from this object. Globals in one file are initialised from top to
// bottom, so it has to stay above them.
const TemporaryHome kTemporaryHome;
const fs::path& kHome = kTemporaryHome.path;

const fs::path kDot = kHome / ".quorvane";
const fs::path kCredentials = kDot / "agent.prod.json";
// Two different texts, so a check also notices the scripts being swapped.
const AgentScripts kScripts{"// qv cli\n", "// qv mcp\n"};

// A file that cannot be opened reads as empty text.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// lstat looks at a link itself and not at its target. A missing path gives 0, and the mask drops
// the file type, leaving the permission bits.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Records the events the bridge emits; can be told to fail.
class RecordingEmitter : public shell::EventEmitter {
public:
    void emit(const std::string& event, const shell::EventPayload& payload) override {
        // Throws before anything is recorded, so a failed emit takes no index in events_.
        if (fail) throw std::runtime_error("no webview");
        std::lock_guard lock(mutex_);
        events_.emplace_back(event, payload);
        changed_.notify_all();
    }

    // The n-th event (from 0), waiting for it to arrive.
    std::pair<std::string, shell::EventPayload> wait_for(std::size_t n) {
        // The wait gives up after 5 s and returns an empty name, so a lost event fails a
        // comparison instead of hanging the run. The event is returned as a copy, because a later
        // emit may move the stored ones.
        std::unique_lock lock(mutex_);
        bool arrived = changed_.wait_for(lock, 5s, [&] { return events_.size() > n; });
        if (!arrived) return {};
        return events_[n];
    }

    std::size_t count() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

    // Set by the test while a bridge thread may be reading it.
    std::atomic<bool> fail{false};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_. Nothing is taken out, so events from before a restart of the bridge keep
    // their indexes.
    std::vector<std::pair<std::string, shell::EventPayload>> events_;
};

using test_http::closes_within;

using Headers = std::vector<std::pair<std::string, std::string>>;

class agent_bridge : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(kDot);
        // A short poll keeps the tests quick. Tests that need other timings or limits set them
        // before they call enable().
        api.timings.poll = 10ms;
        api.timings.agent_wait = 5s;
    }

    void TearDown() override {
        // The emitter must outlive the server thread, which ends with its port.
        std::optional<uint16_t> port;
        {
            // The port is read before the bridge goes off, because the check below needs it
            // afterwards. It stays empty when no server is recorded. This local port hides the
            // member, which may still hold the number of a server that is already gone.
            std::lock_guard lock(api.mutex);
            if (api.server) port = api.server->port;
        }
        qv_agent_disable(api);
        if (port) {
            EXPECT_TRUE(closes_within(*port, 2s));
        }
    }

    // A failed ASSERT leaves only this helper: the test itself goes on with the port and token it
    // had before.
    void enable() {
        auto outcome = qv_agent_enable(api, events, kScripts);
        ASSERT_TRUE(outcome.ok) << outcome.error;
        port = outcome.value["port"].get<uint16_t>();
        token = outcome.value["token"].get<std::string>();
    }

    // Built from the current port and token on each call, so it follows a restart.
    Headers good_headers() const {
        return {{"Host", "127.0.0.1:" + std::to_string(port)}, {"Authorization", "Bearer " + token}};
    }

    test_http::Response post(std::string_view body, const Headers& headers) const {
        return test_http::request(port, "POST", "/", headers, body);
    }

    test_http::Response post(std::string_view body) const { return post(body, good_headers()); }

    // Sends from a thread of its own, so the test can answer in the meantime. Keep the returned
    // future: its destructor waits for the request to end, so dropping it would block before the
    // test could answer.
    std::future<test_http::Response> post_async(std::string body, std::string method = "POST",
                                                std::string target = "/") const {
        return std::async(std::launch::async, [this, body, method, target] {
            return test_http::request(port, method, target, good_headers(), body);
        });
    }

    // Declared before api and therefore destroyed after it, since the bridge emits through it.
    RecordingEmitter events;
    AgentApi api;
    uint16_t port = 0;
    std::string token;
};

TEST_F(agent_bridge, EnableWritesCredentialsAndScripts) {
    enable();
    EXPECT_EQ(token.size(), 43u);
    // The URL-safe base64 alphabet without padding: such a token needs no escaping in JSON, in a
    // header or in a quoted shell argument.
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // A second call while the bridge is on returns the same port and token.
    EXPECT_EQ(qv_agent_enable(api, events, kScripts).value.dump(),
              "{\"port\":" + std::to_string(port) + ",\"token\":\"" + token + "\"}");

    std::string p = std::to_string(port);
    // Compared byte for byte, so indentation, key order and the lack of a final newline are all
    // fixed.
    EXPECT_EQ(read_file(kCredentials), "{\n  \"channel\": \"prod\",\n  \"port\": " + p + ",\n  \"token\": \"" + token +
                                           "\",\n  \"url\": \"http://127.0.0.1:" + p + "\"\n}");
    EXPECT_EQ(mode_of(kCredentials), 0600u);
    // The umask can only be read by setting it, so it is set to 0 and put back at once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // The folder's mode follows the umask: with 022 it is 0755. The modes of the files are
    // expected to be the same under any umask.
    EXPECT_EQ(mode_of(kDot), 0777u & ~mask);
    EXPECT_EQ(read_file(kDot / "qv.mjs"), kScripts.qv_mjs);
    EXPECT_EQ(read_file(kDot / "qv-mcp.mjs"), kScripts.qv_mcp_mjs);
    EXPECT_EQ(mode_of(kDot / "qv.mjs"), 0755u);
    EXPECT_EQ(mode_of(kDot / "qv-mcp.mjs"), 0755u);
    // No temporary files are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(kDot), fs::directory_iterator()), 3);

    auto status = qv_agent_status(api);
    // The status tells the port but not the token.
    EXPECT_EQ(status.value.dump(), "{\"port\":" + p + ",\"running\":true}");
}

TEST_F(agent_bridge, EnableWhileOnChangesNothing) {
    enable();
    // One file removed and one edited: if the second enable wrote either of them, the checks below
    // would show it.
    fs::remove(kCredentials);
    std::ofstream(kDot / "qv.mjs") << "user edit";
    auto again = qv_agent_enable(api, events, kScripts);
    EXPECT_EQ(again.value["port"], port);
    EXPECT_EQ(again.value["token"], token);
    EXPECT_FALSE(fs::exists(kCredentials));
    EXPECT_EQ(read_file(kDot / "qv.mjs"), "user edit");

    // The next start of the bridge rewrites the script.
    qv_agent_disable(api);
    enable();
    EXPECT_EQ(read_file(kDot / "qv.mjs"), kScripts.qv_mjs);
}

TEST_F(agent_bridge, CredentialsReplaceLooserFilesAndLinks) {
    fs::create_directories(kDot);
    std::ofstream(kCredentials) << "old";
    // The old file is readable by others; the new one must not take over its mode.
    fs::permissions(kCredentials, fs::perms(0644));
    enable();
    EXPECT_EQ(mode_of(kCredentials), 0600u);
    EXPECT_NE(read_file(kCredentials).find(token), std::string::npos);
    qv_agent_disable(api);

    // A link planted at the credentials path is replaced, not followed.
    fs::path elsewhere = kHome / "elsewhere.txt";
    std::ofstream(elsewhere) << "untouched";
    fs::create_symlink(elsewhere, kCredentials);
    enable();
    // Both this check and mode_of look at the path itself, so a link left in place would fail
    // them, and a write through it would change elsewhere.txt.
    EXPECT_FALSE(fs::is_symlink(kCredentials));
    EXPECT_EQ(mode_of(kCredentials), 0600u);
    EXPECT_EQ(read_file(elsewhere), "untouched");
}

TEST_F(agent_bridge, EnableFailuresLeaveTheBridgeOff) {
    struct Case {
        const char* name;
        // Runs after the dot folder is removed, so each case starts without the obstacle of the
        // one before.
        std::function<void()> prepare;
        const char* error;
    };
    // The messages name the step that failed and end in the system's error number: 17 is EEXIST
    // and 21 is EISDIR.
    const Case cases[] = {
        {"dot folder is a file", [] { std::ofstream(kDot) << "x"; }, "mkdir: File exists (os error 17)"},
        {"credentials path is a folder", [] { fs::create_directories(kCredentials); },
         "write creds: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(kDot);
        c.prepare();
        auto outcome = qv_agent_enable(api, events, kScripts);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(qv_agent_status(api).value, Json({{"running", false}}));
        // The server slot must be empty as well, not only reported as off.
        EXPECT_FALSE(api.server.has_value());
    }
    fs::remove_all(kDot);
}

TEST_F(agent_bridge, ScriptThatCannotBeWrittenDoesNotStopTheOther) {
    // A folder in the script's place makes writing it fail, while enable must still succeed.
    fs::create_directories(kDot / "qv.mjs");
    // A mode other than 0755 shows that the path of the failed script is left as it was.
    fs::permissions(kDot / "qv.mjs", fs::perms(0700));
    enable();
    EXPECT_TRUE(fs::is_directory(kDot / "qv.mjs"));
    EXPECT_EQ(mode_of(kDot / "qv.mjs"), 0700u);
    EXPECT_EQ(read_file(kDot / "qv-mcp.mjs"), kScripts.qv_mcp_mjs);
    EXPECT_EQ(mode_of(kDot / "qv-mcp.mjs"), 0755u);
}

// The checks run in the order Origin, Host, Authorization, body, and the first that fails decides
// the answer. A case for a later check therefore has to pass the earlier ones: the site origin
// case has neither host nor token and is still refused for its origin.
TEST_F(agent_bridge, RefusesRequestsInCheckOrder) {
    enable();
    std::string p = std::to_string(port);
    std::string host = "127.0.0.1:" + p, bearer = "Bearer " + token;
    std::string valid = R"({"op":"read","args":{}})";
    // All 200 brackets are closed, so only the depth can be the reason for refusing it.
    std::string deep = std::string(200, '[') + std::string(200, ']');
    // Must be refused without going down a million levels, which could use up the stack of a
    // recursive parser.
    std::string huge_deep = "{\"op\":\"x\",\"args\":" + std::string(1'000'000, '[') + "}";
    // The cut at the cap takes away the closing quote and brace, so the rest is refused as broken
    // JSON and not for its size.
    std::string too_large = "{\"op\":\"x\",\"args\":\"" + std::string(kAgentBodyCap, 'a') + "\"}";
    // Cut at the cap in the middle of a two-byte character.
    const std::string opening = "{\"op\":\"x\",\"args\":\"";
    // Opening and filler come to one byte less than the cap, so C3 is the last byte kept and A9
    // falls away. The UTF-8 check comes before parsing, hence "unreadable body" here and "invalid
    // json" for the body above.
    std::string cut_in_a_character = opening + std::string(kAgentBodyCap - 1 - opening.size(), 'a') + "\xC3\xA9\"}";
    struct Case {
        const char* name;
        Headers headers;
        std::string body;
        int status;
        const char* error;
    };
    // The wrong token drops its first character and gains an "x", so it keeps the length of 43;
    // the prefix case has the right first 42 characters. Neither the length nor a matching start
    // may be enough.
    const std::vector<Case> cases = {
        {"origin null, valid token", {{"Origin", "null"}, {"Host", host}, {"Authorization", bearer}}, valid, 403,
         "origin not allowed"},
        {"origin of a site, checked before host", {{"origin", "https://example.com"}}, valid, 403,
         "origin not allowed"},
        {"no host", {{"Authorization", bearer}}, valid, 403, "bad host"},
        {"host in capitals", {{"Host", "LOCALHOST:" + p}, {"Authorization", bearer}}, valid, 403, "bad host"},
        {"other port", {{"Host", "127.0.0.1:1"}, {"Authorization", bearer}}, valid, 403, "bad host"},
        {"ipv6 host", {{"Host", "[::1]:" + p}, {"Authorization", bearer}}, valid, 403, "bad host"},
        {"host without port", {{"Host", "127.0.0.1"}, {"Authorization", bearer}}, valid, 403, "bad host"},
        {"only the first host counts", {{"Host", "evil:" + p}, {"Host", host}, {"Authorization", bearer}}, valid, 403,
         "bad host"},
        {"no authorization", {{"Host", host}}, valid, 401, "unauthorized"},
        {"scheme in lower case", {{"Host", host}, {"Authorization", "bearer " + token}}, valid, 401, "unauthorized"},
        {"two blanks", {{"Host", host}, {"Authorization", "Bearer  " + token}}, valid, 401, "unauthorized"},
        {"wrong token", {{"Host", host}, {"Authorization", "Bearer " + token.substr(1) + "x"}}, valid, 401,
         "unauthorized"},
        {"token prefix only", {{"Host", host}, {"Authorization", "Bearer " + token.substr(0, 42)}}, valid, 401,
         "unauthorized"},
        {"bare scheme", {{"Host", host}, {"Authorization", "Bearer"}}, valid, 401, "unauthorized"},
        {"body not UTF-8", {{"Host", host}, {"Authorization", bearer}}, "{\"op\":\"\xC3\x28\"}", 400,
         "unreadable body"},
        {"body not JSON", {{"Host", host}, {"Authorization", bearer}}, "op=read", 400, "invalid json"},
        {"empty body", {{"Host", host}, {"Authorization", bearer}}, "", 400, "invalid json"},
        {"trailing garbage", {{"Host", host}, {"Authorization", bearer}}, valid + "x", 400, "invalid json"},
        {"a second request after a NUL", {{"Host", host}, {"Authorization", bearer}},
         std::string(R"({"op":"echo"})") + '\0' + R"({"op":"fail"})", 400, "invalid json"},
        {"a NUL inside", {{"Host", host}, {"Authorization", bearer}}, std::string("{\"op\":\"a") + '\0' + "\"}", 400,
         "invalid json"},
        {"nesting too deep", {{"Host", host}, {"Authorization", bearer}}, deep, 400, "invalid json"},
        {"a million brackets", {{"Host", host}, {"Authorization", bearer}}, huge_deep, 400, "invalid json"},
        {"array", {{"Host", host}, {"Authorization", bearer}}, "[]", 400, "missing op"},
        {"op a number", {{"Host", host}, {"Authorization", bearer}}, R"({"op":5})", 400, "missing op"},
        {"no op", {{"Host", host}, {"Authorization", bearer}}, R"({"args":{}})", 400, "missing op"},
        {"op null", {{"Host", host}, {"Authorization", bearer}}, R"({"op":null})", 400, "missing op"},
        {"body over 4 MiB, cut before its end", {{"Host", host}, {"Authorization", bearer}}, too_large, 400, "invalid json"},
        {"body over 4 MiB, cut inside a character", {{"Host", host}, {"Authorization", bearer}}, cut_in_a_character, 400,
         "unreadable body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = post(c.body, c.headers);
        // Stops here if no answer came, as the checks below would compare an empty one.
        ASSERT_TRUE(response.ok);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.header("Content-Type"), "application/json");
        EXPECT_EQ(response.body, Json({{"error", c.error}}).dump());
    }
    // None of the refused requests reached the page.
    EXPECT_EQ(events.count(), 0u);
}

TEST_F(agent_bridge, AcceptedRequestsAreNumberedAndAnswered) {
    enable();
    struct Case {
        const char* name;
        std::string method, target, body;
        Json expected_event;  // without the id
        bool ok;
        std::optional<Json> data;
        std::optional<std::string> error;
        int status;
        std::string response;
    };
    // Method and path play no part: GET with a query and PUT to "/x" are accepted like POST to
    // "/". Missing args reach the page as null, and an empty op still counts as an op. A failure
    // without text gets a standard message, while an empty text is passed on as it is.
    const std::vector<Case> cases = {
        {"reply with data", "POST", "/", R"({"op":"read","args":{"path":"a.md"}})",
         {{"op", "read"}, {"args", {{"path", "a.md"}}}}, true, Json{{"text", "hi"}}, std::nullopt, 200,
         R"({"data":{"text":"hi"},"ok":true})"},
        {"no args, no data", "GET", "/any/path?q=1", R"({"op":"list"})", {{"op", "list"}, {"args", nullptr}}, true,
         std::nullopt, std::nullopt, 200, R"({"data":null,"ok":true})"},
        {"empty op, error ignored when ok", "PUT", "/x", R"({"op":"","args":[1]})", {{"op", ""}, {"args", {1}}}, true,
         Json("d"), "ignored", 200, R"({"data":"d","ok":true})"},
        {"failure without text", "POST", "/", R"({"op":"write"})", {{"op", "write"}, {"args", nullptr}}, false,
         std::nullopt, std::nullopt, 400, R"({"error":"operation failed"})"},
        {"failure with empty text", "POST", "/", R"({"op":"rm"})", {{"op", "rm"}, {"args", nullptr}}, false,
         std::nullopt, "", 400, R"({"error":""})"},
        {"failure with text", "POST", "/", R"({"op":"mv"})", {{"op", "mv"}, {"args", nullptr}}, false, std::nullopt,
         "no such file", 400, R"({"error":"no such file"})"},
    };
    // Counted along with the bridge: ids start at 1 and events at 0, so request id has event id -
    // 1.
    uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Refused requests between accepted ones consume no id.
        EXPECT_EQ(post("[]").status, 400);
        // These headers replace the usual ones, so the request fails on its host before the
        // missing token matters.
        EXPECT_EQ(post(c.body, {{"Host", "localhost:1"}}).status, 403);

        ++id;
        auto response = post_async(c.body, c.method, c.target);
        // The event shows that the id is waiting; an answer given before that would be ignored.
        auto [name, payload] = events.wait_for(id - 1);
        EXPECT_EQ(name, "qv://agent-request");
        Json expected = c.expected_event;
        expected["id"] = id;
        // The id is added last here but comes first in the payload; comparing as Json leaves the
        // order of keys out of it.
        EXPECT_EQ(Json(payload), expected);

        // Returns null whether or not the id is known, so only the HTTP answer shows that it
        // arrived.
        EXPECT_TRUE(qv_agent_respond(api, id, c.ok, c.data, c.error).value.is_null());
        auto got = response.get();
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.header("Content-Type"), "application/json");
        EXPECT_EQ(got.body, c.response);
        // A second answer to the same id changes nothing.
        EXPECT_TRUE(qv_agent_respond(api, id, true, Json(1), std::nullopt).value.is_null());
    }
}

TEST_F(agent_bridge, LocalhostHostAndExactlyFourMebibytesPass) {
    enable();
    std::string prefix = R"({"op":"write","args":")";
    // The 2 stands for the closing quote and brace: 22 bytes of prefix, cap - 24 of filler and 2
    // at the end make exactly the cap.
    std::string body = prefix + std::string(kAgentBodyCap - prefix.size() - 2, 'a') + "\"}";
    ASSERT_EQ(body.size(), kAgentBodyCap);
    auto response = std::async(std::launch::async, [&] {
        return post(body, {{"Host", "localhost:" + std::to_string(port)}, {"Authorization", "Bearer " + token}});
    });
    auto [name, payload] = events.wait_for(0);
    EXPECT_EQ(payload["id"], 1);
    EXPECT_EQ(payload["args"].get_ref<const std::string&>().size(), kAgentBodyCap - prefix.size() - 2);
    // The page receives the request's fields in their declared order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : payload.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "op", "args"}));
    qv_agent_respond(api, 1, true, Json("stored"), std::nullopt);
    EXPECT_EQ(response.get().body, R"({"data":"stored","ok":true})");
}

TEST_F(agent_bridge, UnansweredRequestTimesOut) {
    api.timings.agent_wait = 50ms;
    enable();
    // Taken before sending, so a slow machine can only make the measured time longer and not break
    // the lower limit.
    auto started = std::chrono::steady_clock::now();
    auto response = post(R"({"op":"read"})");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
    EXPECT_EQ(response.status, 504);
    EXPECT_EQ(response.body, R"({"error":"timeout"})");
    // A late answer is ignored.
    EXPECT_TRUE(qv_agent_respond(api, 1, true, Json(1), std::nullopt).value.is_null());
    // The entry must be gone after a timeout; otherwise it would go on taking one of the places
    // for waiting requests.
    std::lock_guard lock(api.server->pending->mutex);
    EXPECT_TRUE(api.server->pending->waiting.empty());
}

TEST_F(agent_bridge, RequestsAreAnsweredConcurrently) {
    enable();
    auto first = post_async(R"({"op":"slow"})");
    // Waiting for the first event before sending the second request settles the ids: slow is 1,
    // fast is 2.
    events.wait_for(0);
    auto second = post_async(R"({"op":"fast"})");
    auto [name, payload] = events.wait_for(1);
    EXPECT_EQ(payload["id"], 2);
    qv_agent_respond(api, 2, true, Json("fast"), std::nullopt);
    EXPECT_EQ(second.get().body, R"({"data":"fast","ok":true})");
    // A wait of 0 ms only asks for the state: the first request is still open, so the answer for
    // id 2 went to the second alone.
    EXPECT_EQ(first.wait_for(0ms), std::future_status::timeout);
    qv_agent_respond(api, 1, true, Json("slow"), std::nullopt);
    EXPECT_EQ(first.get().body, R"({"data":"slow","ok":true})");
}

TEST_F(agent_bridge, DisableAnswersWaitingRequestsAtOnce) {
    // Far above the 2 s limit below, so passing means that disable woke the request and not that
    // its time ran out.
    api.timings.agent_wait = 30s;
    enable();
    auto waiting = post_async(R"({"op":"read"})");
    events.wait_for(0);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(qv_agent_disable(api).value.is_null());
    auto response = waiting.get();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(response.status, 504);
    EXPECT_EQ(response.body, R"({"error":"timeout"})");
    EXPECT_TRUE(closes_within(port, 1s));
    // Turning the bridge off deletes the credentials; stop_agent_bridge leaves them in place.
    EXPECT_FALSE(fs::exists(kCredentials));
    EXPECT_EQ(qv_agent_status(api).value.dump(), R"({"running":false})");
    // Answers while off are ignored.
    EXPECT_TRUE(qv_agent_respond(api, 1, true, std::nullopt, std::nullopt).value.is_null());
}

// Past the places for requests waiting for the page, requests are held and
// handed on, oldest first, as places free; only past what may be held is
// one answered busy.
TEST_F(agent_bridge, RequestsPastTheWaitingLimitAreHeldUntilAPlaceFrees) {
    // With 3 places for waiting and 2 for held requests, the sixth one sent is answered busy.
    api.max_waiting = 3;
    api.max_held = 2;
    enable();
    std::vector<std::future<test_http::Response>> sent;
    for (int i = 0; i < 3; ++i) {
        sent.push_back(post_async(R"({"op":"waiting )" + std::to_string(i) + R"("})"));
        // Sent one after another, so that sent[0] to sent[2] have the ids 1 to 3.
        events.wait_for(static_cast<std::size_t>(i));
    }
    // A held request emits no event, so the length of the queue is the only sign that it has
    // arrived.
    const auto held_count = [&] {
        std::lock_guard lock(api.server->pending->mutex);
        return api.server->pending->held.size();
    };
    for (int i = 0; i < 2; ++i) {
        sent.push_back(post_async(R"({"op":"held )" + std::to_string(i) + R"("})"));
        // Up to 500 tries of 10 ms, about 5 s. Waiting for each one makes "held 0" the older of
        // the two.
        for (int tries = 0; held_count() < static_cast<std::size_t>(i + 1) && tries < 500; ++tries)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(held_count(), 2u);
    auto busy = post(R"({"op":"read"})");
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.header("Content-Type"), "application/json");
    EXPECT_EQ(busy.body, R"({"error":"busy"})");
    EXPECT_EQ(events.count(), 3u);  // the page has seen none of the held ones

    // An answer frees a place: the oldest held request goes on as id 4.
    qv_agent_respond(api, 2, true, Json("two"), std::nullopt);
    EXPECT_EQ(sent[1].get().body, R"({"data":"two","ok":true})");
    auto fourth = events.wait_for(3);
    // Ids are given when a request goes on to the page: the busy one used none, and the held one
    // gets 4 only now.
    EXPECT_EQ(fourth.second["id"], 4);
    EXPECT_EQ(fourth.second["op"], "held 0");
    // A request that times out frees its place too.
    qv_agent_respond(api, 1, false, std::nullopt, "one failed");
    EXPECT_EQ(sent[0].get().body, R"({"error":"one failed"})");
    // The failed answer to id 1 freed this place, so "held 1" goes on as id 5.
    EXPECT_EQ(events.wait_for(4).second["op"], "held 1");
    // Ids 3, 4 and 5 belong to sent[2], sent[3] and sent[4]; the busy request was not put into
    // sent.
    for (uint64_t id : {3, 4, 5}) qv_agent_respond(api, id, true, Json(id), std::nullopt);
    for (std::size_t i = 2; i < sent.size(); ++i) EXPECT_EQ(sent[i].get().status, 200) << i;
    EXPECT_EQ(held_count(), 0u);
}

TEST_F(agent_bridge, DisableAnswersHeldRequestsAtOnce) {
    api.max_waiting = 1;
    api.timings.agent_wait = 30s;
    enable();
    auto waiting = post_async(R"({"op":"read"})");
    events.wait_for(0);
    auto held = post_async(R"({"op":"held"})");
    for (int tries = 0; tries < 500; ++tries) {
        {
            // The lock ends with this block, before the sleep, so the bridge can add the request
            // in the meantime.
            std::lock_guard lock(api.server->pending->mutex);
            if (!api.server->pending->held.empty()) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    qv_agent_disable(api);
    EXPECT_EQ(waiting.get().status, 504);
    auto response = held.get();
    EXPECT_EQ(response.status, 504);
    EXPECT_EQ(response.body, R"({"error":"timeout"})");
    // The held request was answered without the page ever seeing it.
    EXPECT_EQ(events.count(), 1u);
}

// After the Origin, Host and Authorization checks, a body shorter than its
// Content-Length is answered unreadable once the request's time is up.
TEST_F(agent_bridge, ABodyShorterThanItsLengthIsUnreadableOnceItsTimeIsUp) {
    api.timings.request_deadline = 200ms;
    enable();
    // Writes the request by hand: it announces 100 bytes but sends 13 and keeps the connection
    // open, so the server sees no end and only the deadline can settle it.
    const auto short_body = [&](const std::string& authorization) {
        int fd = test_http::connect_to(port);
        EXPECT_GE(fd, 0);
        test_http::send_all(fd, "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nAuthorization: " + authorization +
                                    "\r\nContent-Length: 100\r\n\r\n{\"op\":\"read\"}");
        auto response = test_http::read_response(fd);
        ::close(fd);
        return response;
    };
    auto unreadable = short_body("Bearer " + token);
    EXPECT_EQ(unreadable.status, 400);
    EXPECT_EQ(unreadable.header("Content-Type"), "application/json");
    EXPECT_EQ(unreadable.body, R"({"error":"unreadable body"})");
    // This body is short too, yet the answer is about the token, which is checked before the body.
    EXPECT_EQ(short_body("Bearer wrong").body, R"({"error":"unauthorized"})");
    EXPECT_EQ(events.count(), 0u);
}

// The end of the program: the bridge's threads are gone when it returns,
// without waiting out the 30 s a request may wait for the page.
TEST_F(agent_bridge, TheEndOfTheProgramStopsEveryThreadAtOnce) {
    api.timings.agent_wait = 30s;
    // Even with a much longer poll than the fixture's 10 ms, stopping has to fit into 2 s.
    api.timings.poll = 400ms;
    enable();
    auto waiting = post_async(R"({"op":"read"})");
    events.wait_for(0);
    auto started = std::chrono::steady_clock::now();
    stop_agent_bridge(api);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    // Read straight after the return and without waiting: the threads must have ended by then, not
    // merely have been told to.
    EXPECT_EQ(api.server_threads.running(), 0u);
    EXPECT_EQ(api.reply_waits.running(), 0u);
    // The client reads its answer on its own thread and may finish a little later, hence the extra
    // time.
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(waiting.get().status, 504);
    EXPECT_TRUE(closes_within(port, 1s));
    // The credentials stay for the next start.
    EXPECT_TRUE(fs::exists(kCredentials));
}

TEST_F(agent_bridge, DisableWhileOffRemovesStaleCredentials) {
    fs::create_directories(kDot);
    std::ofstream(kCredentials) << "stale";
    EXPECT_TRUE(qv_agent_disable(api).value.is_null());
    EXPECT_FALSE(fs::exists(kCredentials));
    // With nothing left to remove, the call succeeds all the same.
    EXPECT_TRUE(qv_agent_disable(api).value.is_null());
}

TEST_F(agent_bridge, RestartHasNewTokenPortAndIds) {
    enable();
    auto response = post_async(R"({"op":"a"})");
    events.wait_for(0);
    qv_agent_respond(api, 1, true, std::nullopt, std::nullopt);
    response.get();
    // Kept aside because enable() overwrites port and token.
    uint16_t old_port = port;
    std::string old_token = token;

    qv_agent_disable(api);
    EXPECT_TRUE(closes_within(old_port, 1s));
    enable();
    // The port is the system's choice, and a port let go may be chosen again;
    // what proves a new server is that the old token no longer opens it.
    EXPECT_NE(token, old_token);
    EXPECT_NE(read_file(kCredentials).find(token), std::string::npos);
    EXPECT_EQ(test_http::request(port, "POST", "/", {{"Host", "127.0.0.1:" + std::to_string(port)},
                                                     {"Authorization", "Bearer " + old_token}},
                                 R"({"op":"a"})")
                  .status,
              401);
    auto again = post_async(R"({"op":"b"})");
    // The emitter still holds the first server's event at index 0, so this one is at 1, although
    // its id starts again at 1.
    auto [name, payload] = events.wait_for(1);
    EXPECT_EQ(payload["id"], 1);
    qv_agent_respond(api, 1, true, std::nullopt, std::nullopt);
    EXPECT_EQ(again.get().status, 200);
}

TEST_F(agent_bridge, FailedEmitAnswers500AndUsesTheId) {
    enable();
    events.fail = true;
    auto refused = post(R"({"op":"read"})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, R"({"error":"webview unavailable"})");
    {
        // A request that could not be shown to the page must not stay among the waiting ones.
        std::lock_guard lock(api.server->pending->mutex);
        EXPECT_TRUE(api.server->pending->waiting.empty());
    }
    events.fail = false;
    auto response = post_async(R"({"op":"read"})");
    // Index 0, because the failed emit recorded nothing; id 2, because it had already used up id
    // 1.
    auto [name, payload] = events.wait_for(0);
    EXPECT_EQ(payload["id"], 2);
    qv_agent_respond(api, 2, true, std::nullopt, std::nullopt);
    EXPECT_EQ(response.get().status, 200);
}

TEST_F(agent_bridge, DeadServerIsReportedAndReplaced) {
    enable();
    uint16_t old_port = port;
    std::string old_token = token;
    {
        // Only a weak pointer is stored, so it has to be locked and checked first. The block ends
        // before the wait below, so the test does not keep the server alive itself.
        auto server = api.server->server.lock();
        ASSERT_TRUE(server);
        server->close_listener();
    }
    // The bridge notices the closed listener on another thread, so the status is asked again for
    // up to 2 s.
    auto until = std::chrono::steady_clock::now() + 2s;
    while (qv_agent_status(api).value["running"] == true && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(qv_agent_status(api).value.dump(), R"({"running":false})");
    // A failed listener reports before its I/O thread has let the port go.
    EXPECT_TRUE(closes_within(old_port, 2s));

    // Unlike a call while the bridge is running, this one must not return the old port and token
    // but start a new server.
    enable();
    EXPECT_NE(token, old_token);  // a new server, whichever port the system chose
    EXPECT_EQ(qv_agent_status(api).value, Json({{"port", port}, {"running", true}}));
    EXPECT_NE(read_file(kCredentials).find(std::to_string(port)), std::string::npos);
    // 400 is the answer of the body check, so the new host and token were accepted.
    EXPECT_EQ(post(R"([])").status, 400);
}

// A stock client: curl sends a large body after "Expect: 100-continue".
TEST_F(agent_bridge, CurlRoundTripWithAFullSizeBody) {
    if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed";
    enable();
    fs::path body_file = kHome / "body.json";
    std::string prefix = R"({"op":"write","args":")";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before curl reads it.
    std::ofstream(body_file, std::ios::binary) << prefix << std::string(kAgentBodyCap - prefix.size() - 2, 'b') << "\"}";
    // -w adds a blank and the status code after the body, which is why the expected output ends in
    // " 200". The time limit keeps a stuck request from holding up the run.
    std::string command = "/usr/bin/curl -sS --max-time 10 -H 'Authorization: Bearer " + token +
                          "' --data-binary @" + body_file.string() + " http://127.0.0.1:" + std::to_string(port) +
                          "/ -w ' %{http_code}'";
    auto output = std::async(std::launch::async, [command] {
        std::string out;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return out;
        char buf[4096];
        // A short read is not the end of the output; only a read of 0 bytes stops the loop.
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
        ::pclose(pipe);
        return out;
    });
    auto [name, payload] = events.wait_for(0);
    EXPECT_EQ(payload["op"], "write");
    qv_agent_respond(api, 1, true, Json{{"written", true}}, std::nullopt);
    EXPECT_EQ(output.get(), R"({"data":{"written":true},"ok":true} 200)");
    // The file lies beside the dot folder, where SetUp would not clear it away.
    fs::remove(body_file);
}

// Needs no fixture, since the text depends only on the port and the token: an opening brace, four
// fields and a closing brace, with the port both as a number and inside the address.
TEST(agent_credentials, TextHasSixLinesAndNoFinalNewline) {
    EXPECT_EQ(loopback_credentials_text(loopback_credentials(5, "tok")),
              "{\n  \"channel\": \"prod\",\n  \"port\": 5,\n  \"token\": \"tok\",\n  \"url\": \"http://127.0.0.1:5\"\n}");
}

}  // namespace
