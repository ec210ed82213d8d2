// What the command bridge reads from the page and writes back, without a
// window: the message reader (its numbers and strings as nlohmann reads them,
// its refusals as plain texts, its depth limit), the JSON writer (byte for
// byte nlohmann's compact dump), and the lanes that run commands off the
// event-loop thread.
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/arrival_order.h"
#include "shell/invoke.h"
#include "shell/invoke_message.h"
#include "shell/json_reader.h"
#include "shell/json_writer.h"
#include "shell/long_calls.h"
#include "shell/work_lanes.h"

namespace {

using shell::Json;

// nested(2) gives [[0]]. The depth counts only the brackets, so an inner value with brackets of
// its own adds to it.
std::string nested(std::size_t depth, const std::string& inner = "0") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonReader, ReadsWhatNlohmannReadsWithTheSameTypes) {
    // The numbers sit on the edges where the type changes: 18446744073709551615 is the largest
    // unsigned 64-bit value and one more must become a double, just as -9223372036854775808 is the
    // smallest signed one and one less does not fit. For the repeated key, nlohmann's own parser
    // decides which value is expected.
    const char* texts[] = {
        R"({"a":1,"b":-1,"c":1.5,"d":1e3,"e":18446744073709551615,"f":18446744073709551616,"g":-0})",
        R"({"s":"plain","e":"q\" b\\ s\/ \b\f\n\r\t","u":"\u00e9\u20ac\ud83d\ude00","raw":"é€😀"})",
        R"([true,false,null,[],{},[[{"k":[1,{"x":"y"}]}]]])",
        R"(  {"dup":1,"dup":2}  )",
        R"("a long run of plain text with a quote \" near the end")",
        R"(-9223372036854775808)",
        R"(-9223372036854775809)",
        R"(0.1e-2)",
        // Too small for a double: zero, with its sign, as nlohmann reads it.
        R"([1e-400,2.4e-324,-1e-400,0.0000001e-320,123456789e-9999999999999999999999,3e-324])",
    };
    for (const char* text : texts) {
        Json mine;
        ASSERT_EQ(shell::read_json(text, mine), std::nullopt) << text;
        const Json theirs = Json::parse(text);
        EXPECT_EQ(mine, theirs) << text;
        EXPECT_EQ(mine.dump(), theirs.dump()) << text;  // same number types: 1 vs 1.0
    }
}

TEST(JsonReader, RefusesWithATextAndNeverRecursesPastTheLimit) {
    // Each text is paired with the exact refusal. In 01 the number ends after the zero, which
    // leaves the 1 as trailing characters. C3 opens a two-byte sequence that 28 cannot continue.
    // Range is judged on the value and not on the exponent: 0.00001e320 is 1e315, above the
    // largest double of about 1.8e308, and a 1 with 400 zeros is too large without any exponent.
    const std::pair<std::string, std::string> cases[] = {
        {R"("\ud83d")", "unexpected end of hex escape"},
        {R"("\ud83dx")", "unexpected end of hex escape"},
        {R"("\ud83d\u0041")", "lone leading surrogate in hex escape"},
        {R"("\ude00")", "lone leading surrogate in hex escape"},
        {R"("\x")", "invalid escape"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"\"\xC3\x28\"", "invalid unicode code point"},
        {"\"\xED\xA0\xBD\"", "invalid unicode code point"},  // an encoded surrogate
        {R"("open)", "EOF while parsing a string"},
        {R"({"a" 1})", "expected `:`"},
        {R"([1 2])", "expected `,` or `]`"},
        {R"(01)", "trailing characters"},
        {R"(-)", "invalid number"},
        {R"(1e400)", "number out of range"},
        {R"(-1e400)", "number out of range"},
        {"1" + std::string(400, '0') + ".5", "number out of range"},
        {R"(0.00001e320)", "number out of range"},
        {nested(129), "recursion limit exceeded"},
        {nested(200000), "recursion limit exceeded"},
    };
    for (const auto& [text, reason] : cases) {
        Json out;
        // Only the start of the text is printed on failure, since the deepest case is 400,001
        // characters long.
        EXPECT_EQ(shell::read_json(text, out), std::optional<std::string>(reason)) << text.substr(0, 40);
    }
    Json deepest;
    // 128 levels is the deepest text accepted; 129 is refused above.
    EXPECT_EQ(shell::read_json(nested(128), deepest), std::nullopt);
}

TEST(InvokeMessage, OnlyTheExactSecretOpensAMessage) {
    const std::string secret(64, 'a');
    const std::string good = R"({"secret":")" + secret + R"(","cmd":"x","args":{}})";
    EXPECT_TRUE(shell::opens_with_secret(good, secret));
    // The check works on the exact opening of the text. Refused are another secret of the same
    // length, one with a character too many, one with a character too few, the secret in second
    // place, and a space before the brace.
    const std::string refused[] = {
        R"({"secret":")" + std::string(64, 'b') + R"(","cmd":"x"})",
        R"({"secret":")" + secret + R"(a","cmd":"x"})",  // longer
        R"({"secret":")" + secret.substr(1) + R"(","cmd":"x"})",
        R"({"cmd":"x","secret":")" + secret + R"("})",
        R"( {"secret":")" + secret + R"("})",
        "",
    };
    for (const auto& text : refused) EXPECT_FALSE(shell::opens_with_secret(text, secret)) << text;
    EXPECT_FALSE(shell::opens_with_secret(R"({"secret":"","cmd":"x"})", ""));
}

TEST(InvokeMessage, ArgumentsAreReadAndABadOneIsNamedWithItsReason) {
    // A refusal names as much as was read by then: command and argument when an argument is bad,
    // only the command when args is bad as a whole or the text breaks off, and neither when the
    // command's own name cannot be read. With two bad arguments, the one that comes first in the
    // text is named.
    struct Case {
        std::string text;
        std::optional<std::string> refusal;
    } cases[] = {
        {R"({"secret":"s","cmd":"qv_fs_write","args":{"base":"/w","path":"a","content":"x"}})", std::nullopt},
        {R"({"secret":"s","cmd":"qv_fs_write","args":{"base":"/w","content":"\ud83d","path":"a"}})",
         "invalid args `content` for command `qv_fs_write`: unexpected end of hex escape"},
        {R"({"secret":"s","cmd":"qv_fs_write","args":{"content":"\ud83d","base":"\ude00"}})",
         "invalid args `content` for command `qv_fs_write`: unexpected end of hex escape"},
        {R"({"secret":"s","cmd":"qv_agent_respond","args":{"id":1,"ok":true,"data":)" + nested(200000) + "}}",
         "invalid args `data` for command `qv_agent_respond`: recursion limit exceeded"},
        // The whole message counts: the arguments sit two levels down.
        {R"({"secret":"s","cmd":"c","args":{"data":)" + nested(126) + "}}", std::nullopt},
        {R"({"secret":"s","cmd":"c","args":{"data":)" + nested(127) + "}}",
         "invalid args `data` for command `c`: recursion limit exceeded"},
        {R"({"secret":"s","cmd":"c","args":)" + nested(200000) + "}",
         "invalid message for command `c`: recursion limit exceeded"},
        {R"({"secret":"s","cmd":"c","args":{"a":1)", "invalid message for command `c`: EOF while parsing an object"},
        {R"({"secret":"s","cmd":"\ud83d"})", "invalid message: unexpected end of hex escape"},
    };
    for (const auto& c : cases) {
        // The depth limit of 128 counts the message object and the args object. Data nested 126
        // deep makes 128 in all and is read, while 127 makes 129 and is refused.
        const shell::InvokeMessage message = shell::read_invoke_message(c.text);
        EXPECT_EQ(message.refusal, c.refusal) << c.text.substr(0, 80);
    }
    // The bad argument is left out of args instead of ending the read, so path, which follows it,
    // is still there.
    const auto read = shell::read_invoke_message(
        R"({"secret":"s","cmd":"qv_fs_write","args":{"base":"/w","bad":"\ud83d","path":"a"}})");
    EXPECT_EQ(read.command, "qv_fs_write");
    EXPECT_EQ(read.args, (Json{{"base", "/w"}, {"path", "a"}}));  // the members after the bad one are read too
    // A message without args reads as one with an empty object, not as null and not as a refusal.
    const auto none = shell::read_invoke_message(R"({"secret":"s","cmd":"qv_x"})");
    EXPECT_EQ(none.refusal, std::nullopt);
    EXPECT_EQ(none.args, Json::object());
}

TEST(InvokeMessage, ALongPlainArgumentTakesOverTheMessageAndReadsTheSame) {
    // Both strings are long enough to count as long arguments. They differ in letter and length,
    // so a mix-up between the two would show in the comparison.
    const std::string b64(200000, 'A');
    const std::string tail(70000, 'z');
    const struct {
        std::string text;
        Json args;
    } cases[] = {
        {R"({"secret":"s","cmd":"w","args":{"base":"/w","contentB64":")" + b64 + R"(","path":"a"}})",
         Json{{"base", "/w"}, {"contentB64", b64}, {"path", "a"}}},
        // A later member of the same name wins, long or not.
        {R"({"secret":"s","cmd":"w","args":{"c":")" + b64 + R"(","c":"short"}})", Json{{"c", "short"}}},
        {R"({"secret":"s","cmd":"w","args":{"c":")" + b64 + R"(","c":")" + tail + R"("}})", Json{{"c", tail}}},
        // Only the first long one takes over; the next is copied.
        {R"({"secret":"s","cmd":"w","args":{"a":")" + b64 + R"(","b":")" + tail + R"("}})",
         Json{{"a", b64}, {"b", tail}}},
        // Text that needs unescaping is read as before.
        {R"({"secret":"s","cmd":"w","args":{"c":")" + b64 + R"(\n"}})", Json{{"c", b64 + "\n"}}},
    };
    for (const auto& c : cases) {
        const auto copied = shell::read_invoke_message(c.text);
        // The reader gets a copy of its own because it may reuse the message's storage for the
        // long argument; c.text has to stay whole. Both readers must agree on each case.
        const auto taken = shell::read_invoke_message_in_place(std::string(c.text));
        EXPECT_EQ(copied.refusal, std::nullopt);
        EXPECT_EQ(taken.refusal, std::nullopt);
        EXPECT_EQ(copied.args, c.args);
        EXPECT_EQ(taken.args, c.args);
        EXPECT_EQ(taken.command, "w");
    }
    // The bad argument comes after the long one, so this shows that reading goes on correctly once
    // the long text has been taken over.
    const auto refused = shell::read_invoke_message_in_place(
        R"({"secret":"s","cmd":"w","args":{"c":")" + b64 + R"(","bad":"\ud83d"}})");
    EXPECT_EQ(refused.refusal, "invalid args `bad` for command `w`: unexpected end of hex escape");
}

TEST(ArrivalOrder, CallsAreRoutedInTheOrderTheyArrivedHoweverLongEachTakesToRead) {
    shell::ArrivalOrder order;
    std::vector<int> routed;
    // Taking a place and being ready are separate steps. The place fixes a call's turn; ready
    // hands over what to run when that turn comes.
    const auto first = order.arrive();   // a long call, still being read
    const auto second = order.arrive();  // a short one, read at once
    const auto third = order.arrive();   // refused: gives its place up
    const auto fourth = order.arrive();
    order.ready(second, [&] { routed.push_back(2); });
    // An empty function gives the place up: nothing runs for it, and it no longer holds back the
    // calls behind it.
    order.ready(third, {});
    EXPECT_TRUE(routed.empty());
    // The second and third are settled but still counted, because the first has not been settled
    // and everything behind it waits.
    EXPECT_EQ(order.waiting(), 4u);
    // Settling the first runs it, then the second that was held, passes over the third, and stops
    // at the fourth, which is not ready yet.
    order.ready(first, [&] {
        routed.push_back(1);
        // A call taking a place while being routed comes after all the others.
        const auto nested = order.arrive();
        // Ready at once, yet it holds the fifth place, so it runs only after the fourth has been
        // settled.
        order.ready(nested, [&] { routed.push_back(5); });
    });
    EXPECT_EQ(routed, (std::vector<int>{1, 2}));
    order.ready(fourth, [&] { routed.push_back(4); });
    EXPECT_EQ(routed, (std::vector<int>{1, 2, 4, 5}));
    EXPECT_EQ(order.waiting(), 0u);
}

TEST(JsonWriter, WritesWhatNlohmannDumps) {
    std::string controls;
    // Built one character at a time so that the zero byte is included; a string made from a plain
    // literal would end there.
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    const std::string strings[] = {
        "",  "plain",          "q\" b\\ /",   controls + "\x7F", "é€😀 mixed \n text",
        std::string(100000, 'A') + "\"" + std::string(7, 'B'),
        "bad \xC3\x28 utf-8 \xFF",  // replaced by U+FFFD as nlohmann does
    };
    for (const auto& text : strings) {
        std::string mine;
        shell::append_json_string(mine, text);
        // The arguments ask for compact output, no escaping of non-ASCII text, and U+FFFD for
        // invalid bytes. A plain dump() would throw on the bad UTF-8 string.
        EXPECT_EQ(mine, Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)) << text.substr(0, 40);
    }
    const Json value = Json::parse(R"({"z":[1,-2,1.5,true,null,"s\n"],"a":{"k":"v"},"é":{}})");
    EXPECT_EQ(shell::json_text(value), value.dump());
    // An ordered object must be written in the order of insertion, z before a, where Json would
    // sort its keys.
    nlohmann::ordered_json in_order;
    in_order["z"] = 1;
    in_order["a"] = "x";
    EXPECT_EQ(shell::json_text(in_order), R"({"z":1,"a":"x"})");
}

TEST(Resolver, AnswersAsJsonTextForTheBridgeAndAsValuesOtherwise) {
    std::vector<std::pair<bool, std::string>> texts;
    // Collects each answer as a flag and a JSON text. Three resolvers share the vector, so the
    // expected list also shows that the second answer of the first one was dropped.
    auto as_text = shell::Resolver::with_text([&](bool ok, std::string json) { texts.emplace_back(ok, json); });
    as_text.resolve_json_text(R"("AAEC")");
    as_text.reject("ignored: already answered");
    shell::Resolver::with_text([&](bool ok, std::string json) { texts.emplace_back(ok, json); })
        .reject("path escapes workspace");
    shell::Resolver::with_text([&](bool ok, std::string json) { texts.emplace_back(ok, json); })
        .answer(shell::Outcome::success(Json{{"b", 1}, {"a", "x"}}));
    // Text given as JSON passes through unchanged, an error becomes a quoted JSON string, and the
    // object arrives with a before b because Json keeps its keys sorted.
    EXPECT_EQ(texts, (std::vector<std::pair<bool, std::string>>{
                         {true, R"("AAEC")"}, {false, R"("path escapes workspace")"}, {true, R"({"a":"x","b":1})"}}));

    std::optional<shell::OrderedJson> value;
    // The other way round: an outcome that holds JSON text is parsed when the receiver wants a
    // value.
    shell::Resolver([&](bool, shell::OrderedJson v) { value = v; }).answer(shell::Outcome::success_json_text(R"(["x",1])"));
    EXPECT_EQ(value, shell::OrderedJson::parse(R"(["x",1])"));
}

TEST(WorkLanes, OneLaneRunsInOrderWhileAnotherGoesAhead) {
    shell::ThreadLanes lanes(4);
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> other_ran;
    // The first piece of lane "a" waits until lane "b" has run.
    lanes.run("a", [&] {
        // Holds lane "a" with its other 199 pieces queued behind this one. If lanes shared a
        // single queue, "b" could not run and the wait below would time out.
        released.wait();
        std::lock_guard lock(mutex);
        order.push_back(0);
    });
    for (int i = 1; i < 200; ++i)
        lanes.run("a", [&, i] {
            // The lock is needed because the pieces of a lane run off the test's thread, which
            // reads the vector at the end.
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
    lanes.run("b", [&] { other_ran.set_value(); });
    ASSERT_EQ(other_ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    release.set_value();
    // A last piece in the same lane marks the end: as a lane runs in order, all 200 pieces are
    // finished once this one has run.
    std::promise<void> done;
    lanes.run("a", [&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::lock_guard lock(mutex);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

// A thread that has gone idle is woken for the next lane; a lane handed in
// right after must get a thread of its own rather than wait behind it.
TEST(WorkLanes, ALaneHandedInWhileTheOnlyIdleThreadIsWakingStillRuns) {
    shell::ThreadLanes lanes(4);
    // The outcome depends on timing, so one round could pass by luck.
    for (int round = 0; round < 20; ++round) {
        std::promise<void> warmed;
        lanes.run("warm", [&] { warmed.set_value(); });
        warmed.get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // every thread idle again
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::promise<void> other_ran;
        // The piece holds its own copy of the shared future, so it does not depend on the round's
        // local variable.
        lanes.run("busy", [released] { released.wait(); });
        lanes.run("other", [&] { other_ran.set_value(); });
        const auto status = other_ran.get_future().wait_for(std::chrono::seconds(2));
        // The busy piece is released before the check, so a failed round does not leave a thread
        // waiting on it.
        release.set_value();
        ASSERT_EQ(status, std::future_status::ready) << "round " << round;
    }
}

TEST(WorkLanes, ClosingLetsRunningWorkFinishAndDropsTheRest) {
    std::atomic<int> ran{0};
    {
        // The inner block closes the lanes at its end, while ran, declared outside, can still be
        // read afterwards.
        shell::ThreadLanes lanes(1);
        std::promise<void> started;
        lanes.run("a", [&] {
            started.set_value();
            // Keeps the first piece at work while the lanes are being closed. With a single thread
            // and a single lane, the ten pieces that follow are all still queued.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++ran;
        });
        for (int i = 0; i < 10; ++i) lanes.run("a", [&] { ++ran; });
        // Without this wait the lanes could close before the first piece had begun, and the count
        // might be 0.
        started.get_future().wait();
    }
    // 1 means that the running piece was allowed to finish and the ten queued ones were dropped;
    // running them too would give 11.
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace

// ---- Long calls --------------------------------------------------------------

namespace long_calls_test {

using Clock = shell::LongCalls::Clock;
using Kind = shell::LongCalls::Taken::Kind;
using namespace std::chrono_literals;

// What the process holds in memory now, from /proc/self/status.
std::size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The line reads like "VmRSS:   1234 kB". substr(6) drops the label, stoull skips the blanks
    // and stops before the unit, and the factor 1024 turns the figure into bytes. Where there is
    // no such line the result is 0.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// A finished call comes back as a list of its parts, so the tests join them here before comparing.
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += part;
    return text;
}

TEST(LongCalls, PartsJoinInOrderAndTheCallKeepsThePlaceOfItsFirstPart) {
    shell::ArrivalOrder order;
    shell::LongCalls calls(order);
    std::vector<std::string> routed;
    const auto t0 = Clock::now();
    EXPECT_EQ(calls.take("a", 0, 3, "one ", t0).kind, Kind::Joined);
    const auto short_call = order.arrive();  // sent after the long call's first part
    order.ready(short_call, [&] { routed.push_back("short"); });
    EXPECT_EQ(calls.take("a", 1, 3, "two ", t0).kind, Kind::Joined);
    EXPECT_TRUE(routed.empty());
    // "one " and "two " are four bytes each. The count drops to zero once the last part completes
    // the call and its parts are handed over.
    EXPECT_EQ(calls.held_bytes(), 8u);
    auto whole = calls.take("a", 2, 3, "three", t0);
    ASSERT_EQ(whole.kind, Kind::Whole);
    EXPECT_EQ(joined(whole.parts), "one two three");
    EXPECT_EQ(calls.open(), 0u);
    EXPECT_EQ(calls.held_bytes(), 0u);
    // The finished call carries the place taken by its first part, and the caller has to settle
    // it. Until then the short call stays held, although it was ready long before.
    order.ready(whole.place, [&] { routed.push_back("long"); });
    EXPECT_EQ(routed, (std::vector<std::string>{"long", "short"}));
}

// Every way a part is refused drops its whole call at once: the short call
// sent after it goes ahead without waiting out the call's wait.
TEST(LongCalls, ARefusedPartDropsItsWholeCallAndGivesItsPlaceUp) {
    // Small limits so that a few bytes reach them. Each case starts with "first", 5 bytes, already
    // joined.
    shell::LongCallLimits limits;
    limits.part_bytes = 10;
    limits.call_bytes = 25;
    struct Case {
        const char* name;
        // Makes the part that must be refused, and any good parts needed before it, on a call that
        // was announced with four parts.
        std::function<shell::LongCalls::Taken(shell::LongCalls&, Clock::time_point)> refused_part;
        std::string refusal;
    };
    const Case cases[] = {
        {"a part over the part limit", [](auto& c, auto t) { return c.take("x", 1, 4, std::string(11, 'p'), t); },
         "a part of the call is too long"},
        {"a call over the call limit", [](auto& c, auto t) {
             // 5 bytes held and 10 more make 15, and the next 10 make 25, exactly the limit and
             // still accepted. The third would bring it to 35 and is refused.
             c.take("x", 1, 4, std::string(10, 'p'), t);
             c.take("x", 2, 4, std::string(10, 'p'), t);
             return c.take("x", 3, 4, std::string(10, 'p'), t);
         }, "the call is too long"},
        {"a part out of order", [](auto& c, auto t) { return c.take("x", 2, 4, "p", t); },
         "the call's parts are out of order"},
        {"another count of parts", [](auto& c, auto t) { return c.take("x", 1, 5, "p", t); },
         "the call's parts are out of order"},
        {"its first part again", [](auto& c, auto t) { return c.take("x", 0, 4, "p", t); },
         "the call's parts are out of order"},
        {"an empty part", [](auto& c, auto t) { return c.take("x", 1, 4, "", t); }, "the call's parts are out of order"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::ArrivalOrder order;
        shell::LongCalls calls(order, limits);
        const auto t0 = Clock::now();
        ASSERT_EQ(calls.take("x", 0, 4, "first", t0).kind, Kind::Joined);
        bool short_ran = false;
        // Ready at once, but behind the open call. That it runs straight after the refusal shows
        // the long call's place was given up.
        order.ready(order.arrive(), [&] { short_ran = true; });
        const auto refused = c.refused_part(calls, t0);
        EXPECT_EQ(refused.kind, Kind::Refused);
        EXPECT_EQ(refused.refusal, c.refusal);
        EXPECT_TRUE(short_ran);
        EXPECT_EQ(calls.open(), 0u);
        EXPECT_EQ(calls.held_bytes(), 0u);
        // The rest of the call finds nothing to join.
        EXPECT_EQ(calls.take("x", 3, 4, "last", t0).kind, Kind::Refused);
    }
    // A later part of a call never begun takes no place.
    shell::ArrivalOrder order;
    shell::LongCalls calls(order, limits);
    // Only part 0 opens a call. Had this one taken a place, nothing would ever settle it and the
    // calls behind it would wait.
    EXPECT_EQ(calls.take("never", 1, 2, "p", Clock::now()).kind, Kind::Refused);
    EXPECT_EQ(order.waiting(), 0u);
}

// The wait counts from the first part: a part now and then does not keep a
// call open.
TEST(LongCalls, TheWaitRunsFromTheFirstPartAndLaterPartsDoNotPutItOff) {
    shell::LongCallLimits limits;
    limits.wait = 30s;
    shell::ArrivalOrder order;
    shell::LongCalls calls(order, limits);
    const auto t0 = Clock::now();
    bool short_ran = false;
    ASSERT_EQ(calls.take("slow", 0, 10, "a", t0).kind, Kind::Joined);
    order.ready(order.arrive(), [&] { short_ran = true; });
    // The parts come at 9, 18 and 27 seconds, each well within 30 seconds of the one before. If
    // each part restarted the wait, the deadline would by then be 57 seconds.
    for (int part = 1; part < 4; ++part) {
        ASSERT_EQ(calls.take("slow", static_cast<std::size_t>(part), 10, "a", t0 + part * 9s).kind, Kind::Joined);
        calls.expire(t0 + part * 9s);
        EXPECT_EQ(calls.open(), 1u);
    }
    EXPECT_EQ(calls.next_deadline(), t0 + 30s);
    calls.expire(t0 + 29999ms);
    EXPECT_FALSE(short_ran);
    // The deadline itself counts as expired: the call is open at 29.999 seconds and gone at 30.
    // Time is passed in, so the test does not have to wait.
    calls.expire(t0 + 30s);
    EXPECT_EQ(calls.open(), 0u);
    EXPECT_TRUE(short_ran);
    EXPECT_EQ(calls.take("slow", 4, 10, "a", t0 + 31s).kind, Kind::Refused);
    EXPECT_EQ(calls.next_deadline(), std::nullopt);
}

// Memory follows the bytes that arrived: 3,000 calls that stop after their
// first part hold those parts and no more, and all open calls together hold
// at most one call's worth, however many parts of 4 MiB come.
TEST(LongCalls, MemoryGrowsWithWhatArrivesAndOpenCallsHoldOneCallsWorthAtMost) {
    shell::ArrivalOrder order;
    shell::LongCalls calls(order);
    const auto t0 = Clock::now();
    const std::size_t before = resident_bytes();
    const std::string small(1024, 's');
    // Each call announces 1,000 parts and sends one. Setting memory aside for the announced size
    // would take almost 3 GiB at 1 KiB a part, against about 3 MiB that really arrives. The 64 MiB
    // allowed below leaves room for bookkeeping.
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(calls.take("small-" + std::to_string(i), 0, 1000, small, t0).kind, Kind::Joined);
    EXPECT_EQ(calls.held_bytes(), 3000u * 1024);
    EXPECT_LT(resident_bytes() - before, 64u << 20);
    // Dropping the calls gives their places up as well, or later calls would stay held behind
    // them.
    calls.drop_all();
    EXPECT_EQ(order.waiting(), 0u);

    const std::string four_mib(4u << 20, 'f');
    std::size_t taken = 0;
    // 1,600 MiB are offered in all. A first part that would take the total over the limit is
    // refused, and the calls already open stay as they are.
    for (int i = 0; i < 400; ++i) {
        const auto part = calls.take("big-" + std::to_string(i), 0, 2, four_mib, t0);
        if (part.kind == Kind::Joined) ++taken;
        else EXPECT_EQ(part.refusal, "too many calls are open");
    }
    // The division rounds down: just as many whole parts are accepted as fit under the limit.
    EXPECT_EQ(taken, shell::kMaxCallBytes / four_mib.size());
    EXPECT_LE(calls.held_bytes(), shell::kMaxCallBytes);
    EXPECT_LT(resident_bytes() - before, shell::kMaxCallBytes + (64u << 20));
    // A whole call at the limit still goes through once the others are gone.
    calls.drop_all();
    // Full parts up to the limit and one more for the remainder. With a limit of 10 MiB that would
    // be two parts of 4 MiB and a third of 2 MiB.
    const std::size_t parts = shell::kMaxCallBytes / four_mib.size() + 1;
    for (std::size_t part = 0; part + 1 < parts; ++part)
        ASSERT_EQ(calls.take("largest", part, parts, four_mib, t0).kind, Kind::Joined) << part;
    // The limit must not be a multiple of 4 MiB, or this last part would be empty, and an empty
    // part is refused. With it the call reaches the limit to the byte, which is still allowed.
    const auto rest = std::string(shell::kMaxCallBytes - (parts - 1) * four_mib.size(), 'r');
    EXPECT_EQ(calls.take("largest", parts - 1, parts, rest, t0).kind, Kind::Whole);
}

}  // namespace long_calls_test
