// The command surface as the page drives it: names, argument decoding and
// its texts, and the six file commands over real temporary folders.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "agent_api.h"
#include "app_protocol.h"
#include "base64.h"
#include "command_args.h"
#include "commands.h"
#include "deep_link.h"
#include "folder_identity.h"
#include "oauth.h"
#include "test_folder.h"

namespace {

using shell::Json;

// Stands in for the event side of Invoke, which takes an emitter by reference. What a command
// emits is dropped here, so these tests judge it by its reply and its effect on disk alone.
class NoEvents : public shell::EventEmitter {
public:
    void emit(const std::string&, const shell::EventPayload&) override {}
};

// What one call came to. handled is the dispatcher's return value and answered tells whether the
// resolver callback ran; ok and value carry meaning once answered is true, since otherwise they
// still hold their defaults of false and null.
struct Reply {
    bool handled = false;
    bool answered = false;
    bool ok = false;
    Json value;
};

// The page's view of the program: the four pieces of shared state managed as
// at start-up, and a home folder of its own so nothing touches the real one.
class Page {
public:
    // HOME is copied into a string before setenv replaces it, because the pointer from getenv may
    // stop being valid then. The optional keeps an unset HOME apart from one set to an empty
    // string. home_ already exists here, as members are built before the constructor body runs.
    Page() {
        state_.manage(std::make_shared<AppRegistry>());
        state_.manage(std::make_shared<PendingDeepLinks>());
        state_.manage(std::make_shared<AgentApi>());
        state_.manage(std::make_shared<OAuthListener>());
        previous_home_ = getenv("HOME") ? std::optional<std::string>(getenv("HOME")) : std::nullopt;
        setenv("HOME", home_.path().c_str(), 1);
    }
    // A destructor body runs before the members are destroyed, so a saved HOME is back in place
    // before home_ goes.
    ~Page() {
        if (previous_home_) setenv("HOME", previous_home_->c_str(), 1);
    }

    // Runs one command and waits for its answer, up to 200 sleeps of 5 ms, about one second. The
    // wait is skipped for a name the dispatcher did not take, and it ends as soon as the resolver
    // has been answered. No lanes are handed over here, unlike in dispatch.
    Reply call(const std::string& name, const Json& args) {
        Reply reply;
        // Shared ownership, because the resolver callback can run on another thread and even after
        // the wait has run out. The callback holds its own reference, so a late answer writes to
        // live memory and not to a local of a finished call.
        auto captured = std::make_shared<Reply>();
        shell::Resolver resolver([captured](bool ok, Json value) {
            captured->answered = true;
            captured->ok = ok;
            captured->value = std::move(value);
        });
        shell::Invoke invoke{name, args, resolver, state_, events_};
        reply.handled = command_dispatcher(invoke);
        // qv_oauth_await answers from its own thread.
        for (int i = 0; i < 200 && reply.handled && !resolver.answered(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        reply.answered = captured->answered;
        reply.ok = captured->ok;
        reply.value = captured->value;
        return reply;
    }

    // Dispatches on the given lanes, as the program does; `answered` gets the
    // reply and the thread it came on.
    bool dispatch(const std::string& name, const Json& args, shell::WorkLanes& lanes,
                  std::function<void(bool ok, Json value, std::thread::id)> answered) {
        // The thread id is taken inside the callback, so it names the thread that delivered the
        // answer, which need not be the one that called dispatch.
        shell::Resolver resolver([answered](bool ok, Json value) {
            answered(ok, std::move(value), std::this_thread::get_id());
        });
        // Passes the caller's lanes by pointer and returns without waiting. The lanes, this Page
        // and whatever the callback refers to must therefore stay alive until the answer has come.
        shell::Invoke invoke{name, args, resolver, state_, events_, &lanes};
        return command_dispatcher(invoke);
    }

    // The reply of a command expected to succeed.
    Json ok(const std::string& name, const Json& args) {
        // The EXPECT checks record a failure without stopping the test, so the value is returned
        // even when the command failed. A caller comparing it then reports a second mismatch that
        // shows the error text.
        Reply reply = call(name, args);
        EXPECT_TRUE(reply.handled && reply.answered) << name;
        EXPECT_TRUE(reply.ok) << name << " " << args.dump() << " failed: " << reply.value.dump();
        return reply.value;
    }

    // The error text of a command expected to fail; an error is always a JSON string.
    std::string error(const std::string& name, const Json& args) {
        // A value that is not a string is returned as its JSON text, since asking it for a string
        // would fail inside the helper. The caller's comparison then fails and shows what actually
        // came back.
        Reply reply = call(name, args);
        EXPECT_TRUE(reply.handled && reply.answered) << name;
        EXPECT_FALSE(reply.ok) << name << " " << args.dump() << " succeeded: " << reply.value.dump();
        EXPECT_TRUE(reply.value.is_string()) << reply.value.dump();
        return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
    }

private:
    // The order of these members matters: home_ is built first, so the constructor body can use
    // its path, and destroyed last, so the folder outlives state_ and whatever that manages.
    TestFolder home_;
    std::optional<std::string> previous_home_;
    shell::StateStore state_;
    NoEvents events_;
};

// Tells a refusal of the arguments from a failure inside the command. rfind with position 0 can
// match at the start alone, so it acts as a prefix test: "invalid args `base` ..." gives 0, while
// "path escapes workspace" gives npos. A successful reply with such a text does not count.
bool is_decoding_error(const Reply& reply) {
    return !reply.ok && reply.value.is_string() && reply.value.get<std::string>().rfind("invalid args", 0) == 0;
}

// ---- Names -----------------------------------------------------------------

TEST(Dispatch, UnknownNamesAreLeftUnanswered) {
    Page page;
    // Near misses of real names: one letter more, one letter less, other case, a trailing space, a
    // plural. Together they rule out matching by prefix or without regard to case. An unknown name
    // must leave the resolver untouched, so that the caller can still answer it.
    for (const char* name : {"qv_fs_readx", "qv_x", "", "QV_FS_READ", "qv_fs_rea", "qv_fs_Read",
                             "qv_take_pending_deep_links", "qv_fs_removes", "plugin:fs|read",
                             "qv_fs_read ", "qv_app_stub_createx"}) {
        Reply reply = page.call(name, Json::object());
        EXPECT_FALSE(reply.handled) << name;
        EXPECT_FALSE(reply.answered) << name;
    }
}

// Sends one well-formed call per command through a single Page, in list order, so later calls see
// the state that earlier ones left. Being recognised and answered without a decoding error is
// required of all eighteen; success is required of the file commands at the front.
TEST(Dispatch, EveryCommandIsRecognisedAndAnswersOnce) {
    TestFolder tmp;
    put_file(tmp / "a.txt", "x");
    Page page;
    const Json fs = {{"base", tmp.path()}, {"path", "a.txt"}};
    // The order is part of the test. a.txt exists from the start, so both reads succeed, and the
    // delete is the last of the six file commands because the calls before it use that file.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"qv_fs_read", fs},
        {"qv_fs_read_bytes", fs},
        {"qv_fs_write", {{"base", tmp.path()}, {"path", "a.txt"}, {"content", "y"}}},
        {"qv_fs_write_bytes", {{"base", tmp.path()}, {"path", "a.txt"}, {"contentB64", "eQ=="}}},
        {"qv_fs_list", {{"base", tmp.path()}}},
        {"qv_fs_delete", fs},
        {"qv_register_app", {{"host", "h"}, {"dir", "/d"}, {"app", "a"}, {"version", "v1"}}},
        {"qv_take_pending_deep_link", Json::object()},
        {"qv_agent_enable", Json::object()},
        {"qv_agent_disable", Json::object()},
        {"qv_agent_status", Json::object()},
        {"qv_agent_respond", {{"id", 1}, {"ok", true}}},
        {"qv_oauth_listen", Json::object()},
        {"qv_oauth_cancel", Json::object()},
        {"qv_oauth_await", Json::object()},  // after the cancel, so it answers at once
        {"qv_app_stub_create",
         {{"label", "L"}, {"url", "qv://w/1/app/a"}, {"workspaceId", "1"}, {"appName", "a"}, {"icons", Json::array()}}},
        {"qv_app_stub_list", Json::object()},
        {"qv_app_stub_remove", {{"path", "/nowhere"}}},
    };
    // Guards the table against a lost or added row. The index test in the loop below also relies
    // on the six file commands staying in front.
    ASSERT_EQ(calls.size(), 18u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& [name, args] = calls[i];
        Reply reply = page.call(name, args);
        EXPECT_TRUE(reply.handled) << name;
        EXPECT_TRUE(reply.answered) << name;
        EXPECT_FALSE(is_decoding_error(reply)) << name << ": " << reply.value.dump();
        // Rows after the sixth may fail in the command's body, for example removing a stub at a
        // path that does not exist, so their ok flag is not checked.
        if (i < 6) {
            EXPECT_TRUE(reply.ok) << name << ": " << reply.value.dump();
        }
    }
}

// ---- Argument decoding -----------------------------------------------------

struct DecodeCase {
    // One refusal: the command, its arguments and the exact text expected back. Keeping the
    // arguments as JSON text preserves how a number is spelled, so 1 and 1.0 reach the decoder as
    // an integer and a floating point value and earn different messages.
    const char* command;
    const char* args;  // JSON text
    const char* error;
};

// The texts are compared whole, so the wording of the decoder is fixed here. Which key is blamed
// follows the order in which the command reads its arguments, not the order in the JSON: an object
// holding content alone lacks both base and path, and base is reported.
TEST(Decoding, FailuresNameTheFirstBadKeyAndTheReason) {
    // Three distinctions to keep in mind when adding rows. Arguments that are null or an array
    // behave like an object without keys. A number of the wrong kind is an invalid type, as 1.0
    // for a u64, while an integer out of range is an invalid value, as -1, or 4294967296 for a
    // u32, one past its maximum. In the icon {"size":"big","data":5} both fields are wrong and
    // data is the one reported, although size is written first.
    const DecodeCase cases[] = {
        // Missing keys, reported for the first key in the command's order.
        {"qv_fs_write", R"({"content":"a"})",
         "invalid args `base` for command `qv_fs_write`: command qv_fs_write missing required key base"},
        {"qv_fs_write", R"({"base":"/b","content":"a"})",
         "invalid args `path` for command `qv_fs_write`: command qv_fs_write missing required key path"},
        {"qv_fs_write", R"({"base":"/b","path":"p"})",
         "invalid args `content` for command `qv_fs_write`: command qv_fs_write missing required key content"},
        {"qv_fs_write_bytes", R"({"base":"/b","path":"p","content":"x"})",
         "invalid args `contentB64` for command `qv_fs_write_bytes`: command qv_fs_write_bytes missing required key contentB64"},
        {"qv_fs_list", "null", "invalid args `base` for command `qv_fs_list`: command qv_fs_list missing required key base"},
        {"qv_fs_list", "[1]", "invalid args `base` for command `qv_fs_list`: command qv_fs_list missing required key base"},
        {"qv_app_stub_remove", "{}",
         "invalid args `path` for command `qv_app_stub_remove`: command qv_app_stub_remove missing required key path"},
        {"qv_agent_respond", R"({"id":1})",
         "invalid args `ok` for command `qv_agent_respond`: command qv_agent_respond missing required key ok"},
        // Wrong types for text.
        {"qv_fs_read", R"({"base":5,"path":"a"})",
         "invalid args `base` for command `qv_fs_read`: invalid type: integer `5`, expected a string"},
        {"qv_fs_read", R"({"base":-3,"path":"a"})",
         "invalid args `base` for command `qv_fs_read`: invalid type: integer `-3`, expected a string"},
        {"qv_fs_read", R"({"base":null,"path":"a"})",
         "invalid args `base` for command `qv_fs_read`: invalid type: null, expected a string"},
        {"qv_fs_read", R"({"base":true,"path":"a"})",
         "invalid args `base` for command `qv_fs_read`: invalid type: boolean `true`, expected a string"},
        {"qv_fs_read", R"({"base":"/b","path":false})",
         "invalid args `path` for command `qv_fs_read`: invalid type: boolean `false`, expected a string"},
        {"qv_fs_read", R"({"base":1.5,"path":"a"})",
         "invalid args `base` for command `qv_fs_read`: invalid type: floating point `1.5`, expected a string"},
        {"qv_fs_read", R"({"base":{},"path":"a"})",
         "invalid args `base` for command `qv_fs_read`: invalid type: map, expected a string"},
        {"qv_fs_read", R"({"base":["/b"],"path":"a"})",
         "invalid args `base` for command `qv_fs_read`: invalid type: sequence, expected a string"},
        {"qv_register_app", R"({"host":"h","dir":"d","app":"a","version":"v","csp":5})",
         "invalid args `csp` for command `qv_register_app`: invalid type: integer `5`, expected a string"},
        {"qv_register_app", R"({"host":"h","dir":"d","app":"a","csp":"x"})",
         "invalid args `version` for command `qv_register_app`: command qv_register_app missing required key version"},
        // Booleans and unsigned integers.
        {"qv_agent_respond", R"({"id":"x","ok":true})",
         "invalid args `id` for command `qv_agent_respond`: invalid type: string \"x\", expected u64"},
        {"qv_agent_respond", R"({"id":-1,"ok":true})",
         "invalid args `id` for command `qv_agent_respond`: invalid value: integer `-1`, expected u64"},
        {"qv_agent_respond", R"({"id":1.0,"ok":true})",
         "invalid args `id` for command `qv_agent_respond`: invalid type: floating point `1.0`, expected u64"},
        {"qv_agent_respond", R"({"id":null,"ok":true})",
         "invalid args `id` for command `qv_agent_respond`: invalid type: null, expected u64"},
        {"qv_agent_respond", R"({"id":1,"ok":"x"})",
         "invalid args `ok` for command `qv_agent_respond`: invalid type: string \"x\", expected a boolean"},
        {"qv_agent_respond", R"({"id":1,"ok":1})",
         "invalid args `ok` for command `qv_agent_respond`: invalid type: integer `1`, expected a boolean"},
        {"qv_agent_respond", R"({"id":1,"ok":true,"error":[]})",
         "invalid args `error` for command `qv_agent_respond`: invalid type: sequence, expected a string"},
        // The icon list: objects or [size, data] pairs.
        {"qv_app_stub_create", R"({"label":"l","url":"u","workspaceId":"w","appName":"a"})",
         "invalid args `icons` for command `qv_app_stub_create`: command qv_app_stub_create missing required key icons"},
        {"qv_app_stub_create", R"({"label":"l","url":"u","appName":"a","icons":[]})",
         "invalid args `workspaceId` for command `qv_app_stub_create`: command qv_app_stub_create missing required key workspaceId"},
        {"qv_app_stub_create", R"({"label":"l","url":"u","workspaceId":"w","appName":"a","icons":{}})",
         "invalid args `icons` for command `qv_app_stub_create`: invalid type: map, expected a sequence"},
        {"qv_app_stub_create", R"({"label":"l","url":"u","workspaceId":"w","appName":"a","icons":null})",
         "invalid args `icons` for command `qv_app_stub_create`: invalid type: null, expected a sequence"},
        {"qv_app_stub_create", R"({"label":"l","url":"u","workspaceId":"w","appName":"a","icons":[5]})",
         "invalid args `icons` for command `qv_app_stub_create`: invalid type: integer `5`, expected struct IconPng"},
        {"qv_app_stub_create", R"({"label":"l","url":"u","workspaceId":"w","appName":"a","icons":[{"data":"x"}]})",
         "invalid args `icons` for command `qv_app_stub_create`: missing field `size`"},
        {"qv_app_stub_create", R"({"label":"l","url":"u","workspaceId":"w","appName":"a","icons":[{}]})",
         "invalid args `icons` for command `qv_app_stub_create`: missing field `size`"},
        {"qv_app_stub_create", R"({"label":"l","url":"u","workspaceId":"w","appName":"a","icons":[[1,"x"],{"size":1}]})",
         "invalid args `icons` for command `qv_app_stub_create`: missing field `data`"},
        {"qv_app_stub_create", R"({"label":"l","url":"u","workspaceId":"w","appName":"a","icons":[[]]})",
         "invalid args `icons` for command `qv_app_stub_create`: invalid length 0, expected struct IconPng with 2 elements"},
        {"qv_app_stub_create", R"({"label":"l","url":"u","workspaceId":"w","appName":"a","icons":[[128]]})",
         "invalid args `icons` for command `qv_app_stub_create`: invalid length 1, expected struct IconPng with 2 elements"},
        {"qv_app_stub_create", R"({"label":"l","url":"u","workspaceId":"w","appName":"a","icons":[[128,"x",3]]})",
         "invalid args `icons` for command `qv_app_stub_create`: invalid length 3, expected struct IconPng with 2 elements"},
        {"qv_app_stub_create", R"({"label":"l","url":"u","workspaceId":"w","appName":"a","icons":[["a","b"]]})",
         "invalid args `icons` for command `qv_app_stub_create`: invalid type: string \"a\", expected u32"},
        {"qv_app_stub_create", R"({"label":"l","url":"u","workspaceId":"w","appName":"a","icons":[{"size":-1,"data":"x"}]})",
         "invalid args `icons` for command `qv_app_stub_create`: invalid value: integer `-1`, expected u32"},
        {"qv_app_stub_create", R"({"label":"l","url":"u","workspaceId":"w","appName":"a","icons":[{"size":4294967296,"data":"x"}]})",
         "invalid args `icons` for command `qv_app_stub_create`: invalid value: integer `4294967296`, expected u32"},
        {"qv_app_stub_create", R"({"label":"l","url":"u","workspaceId":"w","appName":"a","icons":[{"size":"big","data":5}]})",
         "invalid args `icons` for command `qv_app_stub_create`: invalid type: integer `5`, expected a string"},
        {"qv_app_stub_create", R"({"label":"l","url":"u","workspaceId":"w","appName":"a","icons":[{"size":1.5,"data":"x"}]})",
         "invalid args `icons` for command `qv_app_stub_create`: invalid type: floating point `1.5`, expected u32"},
    };
    Page page;
    for (const auto& c : cases) {
        EXPECT_EQ(page.error(c.command, Json::parse(c.args)), c.error) << c.command << " " << c.args;
    }
}

// The counterpart of the refusals above: these arguments must get past decoding. Whether the
// command then succeeds is left open, since a body may still reject what it was given. The id
// 18446744073709551615 is 2^64 - 1, the largest a u64 can hold, so it must not be narrowed or read
// as a floating point value.
TEST(Decoding, WellFormedArgumentsReachTheBody) {
    // Extra keys are ignored; optional arguments may be absent or null.
    const std::pair<const char*, const char*> cases[] = {
        {"qv_register_app", R"({"host":"h","dir":"d","app":"a","version":"v"})"},
        {"qv_register_app", R"({"host":"h","dir":"d","app":"a","version":"v","csp":null})"},
        {"qv_register_app", R"({"host":"h","dir":"d","app":"a","version":"v","csp":"default-src 'self'","x":1})"},
        {"qv_agent_respond", R"({"id":18446744073709551615,"ok":false})"},
        {"qv_agent_respond", R"({"id":0,"ok":true,"data":null,"error":null})"},
        {"qv_agent_respond", R"({"id":7,"ok":true,"data":{"a":[1,2]},"error":"e"})"},
        {"qv_take_pending_deep_link", "null"},
        {"qv_take_pending_deep_link", R"({"unused":true})"},
        {"qv_app_stub_create",
         R"({"label":"l","url":"u","workspaceId":"w","appName":"a","icons":[{"size":128,"data":"iVBO","extra":1},[256,"iVBO"]]})"},
        {"qv_app_stub_remove", R"({"path":"/x","other":null})"},
    };
    Page page;
    for (const auto& [command, args] : cases) {
        Reply reply = page.call(command, Json::parse(args));
        EXPECT_TRUE(reply.handled && reply.answered) << command;
        EXPECT_FALSE(is_decoding_error(reply)) << command << " " << args << ": " << reply.value.dump();
    }
}

TEST(Decoding, IconListDecodesBothForms) {
    // One icon in each accepted form. In the object the fields are found by name, so data may come
    // before size and the extra x is skipped; in the pair the position decides, size first and
    // data second.
    const Json args = Json::parse(R"({"icons":[{"data":"AA==","size":16,"x":0},[32,"AQ=="]]})");
    ArgReader in("qv_app_stub_create", args);
    const auto icons = in.icons("icons");
    // Both checks are ASSERTs because the lines below index the list. After a failed decode it may
    // be shorter than two, and reading icons[1] would then be out of bounds.
    ASSERT_TRUE(in.ok()) << in.error();
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons[0].size, 16u);
    EXPECT_EQ(icons[0].data, "AA==");
    EXPECT_EQ(icons[1].size, 32u);
    EXPECT_EQ(icons[1].data, "AQ==");
}

// Drives ArgReader directly. An optional value that is null counts the same as an absent one, both
// for text and for arbitrary JSON, and neither marks the reader as failed.
TEST(Decoding, OptionalValuesAndTheFirstFailureKept) {
    const Json args = Json::parse(R"({"a":null,"b":"t","d":{"k":1},"n":3,"bad":1})");
    ArgReader in("cmd", args);
    EXPECT_EQ(in.optional_text("a"), std::nullopt);
    EXPECT_EQ(in.optional_text("absent"), std::nullopt);
    EXPECT_EQ(in.optional_text("b"), std::optional<std::string>("t"));
    EXPECT_EQ(in.any("a"), std::nullopt);
    EXPECT_EQ(in.any("d"), std::optional<Json>(Json{{"k", 1}}));
    EXPECT_EQ(in.u64("n"), 3u);
    EXPECT_TRUE(in.ok());
    // The reader stays usable after a failure and keeps the first error. Here bad has the wrong
    // type and missing is absent, and the text still speaks of bad, so a command can read its
    // arguments in a row and test ok() once at the end.
    in.text("bad");
    in.text("missing");
    ASSERT_FALSE(in.ok());
    EXPECT_EQ(in.error(), "invalid args `bad` for command `cmd`: invalid type: integer `1`, expected a string");
}

// Pins where the notation changes. Large values are written out up to 1e15 and switch to an
// exponent at 1e16; small ones stay plain down to 0.00001 and switch at 1e-6. Whole numbers keep a
// trailing .0 so that an error message does not make them look like integers, and negative zero
// keeps its sign.
TEST(Decoding, FloatsReadAsTheReaderShowsThem) {
    const std::pair<double, const char*> cases[] = {
        {1.5, "1.5"},         {1.0, "1.0"},     {0.0, "0.0"},         {-0.0, "-0.0"},
        {-2.25, "-2.25"},     {100.0, "100.0"}, {1e15, "1000000000000000.0"},
        {1e16, "1e16"},       {1.5e20, "1.5e20"}, {0.1, "0.1"},        {0.0001, "0.0001"},
        {0.00001, "0.00001"}, {1e-6, "1e-6"},   {1.25e-7, "1.25e-7"}, {123.456, "123.456"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(float_text(value), text) << value;
}

TEST(Decoding, StringsReadAsDebugShowsThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"x", R"("x")"},
        {"a\"b", R"("a\"b")"},
        {"back\\slash", R"("back\\slash")"},
        {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
        {"it's", R"("it's")"},
        {"\x1b", R"("\u{1b}")"},
        {"\x7f", R"("\u{7f}")"},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"e\xCC\x81", R"("e\u{301}")"},
        {"\xE2\x80\x8B", R"("\u{200b}")"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(debug_string(value), text) << value;
    // Kept out of the table because a NUL ends a C string: as a const char* this input would
    // arrive empty. The explicit length of 1 keeps the byte.
    EXPECT_EQ(debug_string(std::string("\0", 1)), R"("\0")");
}

// ---- File commands -----------------------------------------------------------

class FileCommands : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so no test sees the files of another. tmp must
    // stay declared before ws, whose initialiser uses it.
    TestFolder tmp;
    Page page;
    // A path and nothing more: the folder is not created here. Several tests rely on that to show
    // that a refused command leaves no workspace folder behind, and those that need the folder
    // create it themselves.
    std::string ws = tmp / "ws";

    // Reads ws at the moment of the call, so a test may point ws elsewhere first and the helpers
    // follow.
    Json at(const std::string& path) const { return {{"base", ws}, {"path", path}}; }
    // Adds the one further argument a write needs, under content for text or contentB64 for bytes.
    Json at(const std::string& path, const char* key, const std::string& value) const {
        Json args = at(path);
        args[key] = value;
        return args;
    }
};

TEST_F(FileCommands, WriteCreatesTheFolderChainAndReadsBack) {
    // None of the folders deep, er and ws exists yet, and neither does notes/day below them, so
    // the write has to create both the workspace root and the parents of the file.
    ws = tmp / "deep/er/ws";
    EXPECT_EQ(page.ok("qv_fs_write", at("notes/day/one.md", "content", "héllo\n")), Json(nullptr));
    EXPECT_EQ(file_text(ws + "/notes/day/one.md"), "héllo\n");
    EXPECT_EQ(page.ok("qv_fs_read", at("notes/day/one.md")), Json("héllo\n"));
    // The é takes two bytes in UTF-8, so the text is 7 bytes long. Two full groups of three and
    // one byte over give 12 characters, the last two of them padding.
    EXPECT_EQ(page.ok("qv_fs_read_bytes", at("notes/day/one.md")), Json("aMOpbGxvCg=="));

    // Overwriting replaces the whole content.
    page.ok("qv_fs_write", at("notes/day/one.md", "content", "x"));
    EXPECT_EQ(page.ok("qv_fs_read", at("notes/day/one.md")), Json("x"));
}

TEST_F(FileCommands, ADecodingFailureWritesNothing) {
    EXPECT_EQ(page.error("qv_fs_write", {{"content", "x"}}),
              "invalid args `base` for command `qv_fs_write`: command qv_fs_write missing required key base");
    EXPECT_EQ(page.error("qv_fs_write", {{"base", ws}, {"content", "x"}}),
              "invalid args `path` for command `qv_fs_write`: command qv_fs_write missing required key path");
    // Here base and path are good and the last argument alone is bad. Together with the check that
    // ws does not exist, this shows that the whole argument list is decoded before the root folder
    // is created.
    EXPECT_EQ(page.error("qv_fs_write_bytes", {{"base", ws}, {"path", "a"}, {"contentB64", 7}}),
              "invalid args `contentB64` for command `qv_fs_write_bytes`: invalid type: integer `7`, expected a string");
    EXPECT_FALSE(exists_no_follow(ws));
}

TEST_F(FileCommands, WritesAreAtomicAndLeaveNoTemporaryFile) {
    // Fixes the mask so that the modes checked below do not depend on the environment of the test
    // run: a new file gets 0666 & ~022 = 0644. The mask belongs to the whole process, so the old
    // one is put back afterwards.
    const mode_t previous = umask(022);
    page.ok("qv_fs_write", at("a.md", "content", "one"));
    page.ok("qv_fs_write", at("a.md", "content", "two, longer"));
    page.ok("qv_fs_write_bytes", at("sub/b.bin", "contentB64", "AAEC"));
    // A write that fails because its target is a folder must clean up as well. The exact listings
    // below would show a temporary file left by this call or by the successful ones.
    EXPECT_EQ(page.error("qv_fs_write", at("sub", "content", "x")), "Is a directory (os error 21)");
    umask(previous);

    EXPECT_EQ(entry_names(ws), (std::set<std::string>{"a.md", "sub"}));
    EXPECT_EQ(entry_names(ws + "/sub"), (std::set<std::string>{"b.bin"}));
    EXPECT_EQ(file_text(ws + "/a.md"), "two, longer");
    struct stat st {};
    ASSERT_EQ(stat((ws + "/a.md").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // With an empty mask a new file gets the full 0666, which shows that the mask is applied by
    // the ordinary rules and that 0644 is not built in. Despite its name, open holds the previous
    // mask, to be restored two lines on.
    const mode_t open = umask(0);
    page.ok("qv_fs_write", at("c.md", "content", ""));
    umask(open);
    ASSERT_EQ(stat((ws + "/c.md").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(st.st_size, 0);

    // Replacing a file keeps the permissions it had, as writing in place did.
    for (const mode_t mode : {0600u, 0755u}) {
        // Neither mode is one that a newly created file got above, so finding it again means it
        // was carried over from the old file. AAEC decodes to the three bytes 00 01 02, and the
        // size of 3 confirms that the second write was the one that landed.
        ASSERT_EQ(chmod((ws + "/a.md").c_str(), mode), 0);
        page.ok("qv_fs_write", at("a.md", "content", "mode " + std::to_string(mode)));
        page.ok("qv_fs_write_bytes", at("a.md", "contentB64", "AAEC"));
        ASSERT_EQ(stat((ws + "/a.md").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(st.st_size, 3);
    }
}

TEST_F(FileCommands, MissingFilesAndFolders) {
    // The workspace folder is not created by a read or a delete.
    const std::string no_root = "bad workspace root: No such file or directory (os error 2)";
    // The prefix tells the two kinds of absence apart: with it the workspace root could not be
    // resolved, without it the root was found and the file below it was not. The numbers in these
    // texts are the errno values of Linux.
    EXPECT_EQ(page.error("qv_fs_read", at("a.md")), no_root);
    EXPECT_EQ(page.error("qv_fs_read_bytes", at("a.md")), no_root);
    EXPECT_EQ(page.error("qv_fs_delete", at("a.md")), no_root);
    EXPECT_EQ(page.error("qv_fs_list", {{"base", ws}}), no_root);
    EXPECT_FALSE(exists_no_follow(ws));

    std::filesystem::create_directories(ws);
    EXPECT_EQ(page.error("qv_fs_read", at("a.md")), "No such file or directory (os error 2)");
    EXPECT_EQ(page.error("qv_fs_read_bytes", at("none/a.md")), "No such file or directory (os error 2)");
    // Deleting a file that is not there is a success, so repeating a delete does no harm. A
    // missing root, tested above, is still an error.
    EXPECT_EQ(page.ok("qv_fs_delete", at("a.md")), Json(nullptr));

    put_file(tmp / "plain", "x");
    // A file as the base canonicalises; the path below it then cannot be opened.
    EXPECT_EQ(page.error("qv_fs_read", {{"base", tmp / "plain"}, {"path", "a"}}), "Not a directory (os error 20)");
    // The base itself runs through a plain file, so resolving it already fails and the text has
    // the root prefix, unlike the call before.
    EXPECT_EQ(page.error("qv_fs_read", {{"base", tmp / "plain/sub"}, {"path", "a"}}),
              "bad workspace root: Not a directory (os error 20)");
    // A write creates its root before it resolves it, so a plain file in that place fails in the
    // creating step, with its own prefix and with File exists in place of Not a directory.
    EXPECT_EQ(page.error("qv_fs_write", {{"base", tmp / "plain"}, {"path", "a"}, {"content", ""}}),
              "create workspace root: File exists (os error 17)");
    EXPECT_EQ(page.error("qv_fs_write", {{"base", tmp / "plain/sub"}, {"path", "a"}, {"content", ""}}),
              "create workspace root: Not a directory (os error 20)");
}

TEST_F(FileCommands, FolderGivenWhereAFileIsExpected) {
    // The inner folder makes dir non-empty and serves as evidence: after the refused writes and
    // the refused delete it must still be there.
    std::filesystem::create_directories(ws + "/dir/inner");
    const std::string eisdir = "Is a directory (os error 21)";
    EXPECT_EQ(page.error("qv_fs_read", at("dir")), eisdir);
    EXPECT_EQ(page.error("qv_fs_read_bytes", at("dir")), eisdir);
    EXPECT_EQ(page.error("qv_fs_write", at("dir", "content", "x")), eisdir);
    EXPECT_EQ(page.error("qv_fs_write_bytes", at("dir", "contentB64", "eA==")), eisdir);
    EXPECT_EQ(page.error("qv_fs_delete", at("dir")), eisdir);
    EXPECT_TRUE(std::filesystem::is_directory(ws + "/dir/inner"));

    // The empty path is the workspace folder itself; nothing is written.
    EXPECT_EQ(page.error("qv_fs_write", at("", "content", "x")), eisdir);
    EXPECT_EQ(page.error("qv_fs_read", at("")), eisdir);
    // The parent is listed too. For the empty path the target is the workspace folder itself, so a
    // temporary file made next to the target would land in tmp and not in ws.
    EXPECT_EQ(entry_names(ws), (std::set<std::string>{"dir"}));
    EXPECT_EQ(entry_names(tmp.path()), (std::set<std::string>{"ws"}));

    // A file where a folder is needed.
    put_file(ws + "/f.txt", "x");
    // The same path fails in two ways. The write first tries to make f.txt a folder and finds the
    // name taken; the read tries to open something below a plain file.
    EXPECT_EQ(page.error("qv_fs_write", at("f.txt/x", "content", "y")), "File exists (os error 17)");
    EXPECT_EQ(page.error("qv_fs_read", at("f.txt/x")), "Not a directory (os error 20)");
}

TEST_F(FileCommands, TextMustBeUtf8BytesNeedNot) {
    std::filesystem::create_directories(ws);
    // The literal is split because a hex escape takes in as many hex digits as follow it, and a, b
    // and c are hex digits. The length of 7 is given because the first byte is NUL and would
    // otherwise end the string at once.
    const std::string bytes("\x00\xff\xfe\x80" "abc", 7);
    put_file(ws + "/bin", bytes);
    // Byte sequences that look well formed but are not valid UTF-8. C0 AF is a two-byte spelling
    // of the slash, 0x2F, which has to be written in one byte; ED A0 80 on the next line would be
    // U+D800, a surrogate.
    put_file(ws + "/overlong", "\xC0\xAF");
    put_file(ws + "/surrogate", "\xED\xA0\x80");
    put_file(ws + "/empty", "");
    for (const char* name : {"bin", "overlong", "surrogate"})
        EXPECT_EQ(page.error("qv_fs_read", at(name)), "stream did not contain valid UTF-8") << name;
    EXPECT_EQ(page.ok("qv_fs_read_bytes", at("bin")), Json("AP/+gGFiYw=="));
    EXPECT_EQ(page.ok("qv_fs_read_bytes", at("empty")), Json(""));
    EXPECT_EQ(page.ok("qv_fs_read", at("empty")), Json(""));
}

TEST_F(FileCommands, BytesRoundTripEveryValue) {
    // Holds each byte value once, so a prefix of it makes a file of a chosen length. Lengths 0 to
    // 4 go through the three cases of padding, and 256 brings in every value.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
        const std::string bytes = all.substr(0, length);
        page.ok("qv_fs_write_bytes", at("b.bin", "contentB64", qv::base64::encode(bytes)));
        EXPECT_EQ(file_text(ws + "/b.bin"), bytes) << length;
        EXPECT_EQ(page.ok("qv_fs_read_bytes", at("b.bin")), Json(qv::base64::encode(bytes))) << length;
    }
    // Files are encoded as they are read, 64 KiB at a time: lengths around the
    // read size, whose groups of three straddle two reads, come out whole.
    for (std::size_t length : {65535u, 65536u, 65537u, 65538u, 131071u, 131072u, 196610u, 1000003u}) {
        std::string bytes(length, '\0');
        // Multiplying by 131 alone would repeat every 256 bytes and make the 64 KiB blocks
        // identical. The i >> 9 term is 128 higher one block later, so neighbouring blocks differ
        // and a repeated or swapped read shows. Since 65536 = 3 * 21845 + 1, one byte is left over
        // at the end of the first read and must be joined with the next.
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
        put_file(ws + "/big.bin", bytes);
        EXPECT_EQ(page.ok("qv_fs_read_bytes", at("big.bin")), Json(qv::base64::encode(bytes))) << length;
    }
    // The checks above use this same encoder for their expected values, so an error in it could
    // cancel out. These fixed pairs test it independently. The bytes fb ff split into the 6-bit
    // values 62, 63 and 60, which gives +, / and 8, the standard alphabet and not the one with -
    // and _.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
    };
    for (const auto& [plain, encoded] : vectors) EXPECT_EQ(qv::base64::encode(plain), encoded);
}

TEST_F(FileCommands, BadBase64IsRefusedBeforeTheDiskIsTouched) {
    // Offsets and symbol values count bytes. In Zh== the h has the value 33, binary 100001, and
    // its low four bits belong to no byte; they must be zero, hence the last symbol error. Lengths
    // of 4n + 1 are refused because one symbol holds 6 bits, less than a byte. In the last row 39
    // letters come before C3 A9, so the final byte, A9 or 169, stands at offset 40.
    const std::pair<const char*, const char*> cases[] = {
        {"Zg", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zm9", "Invalid padding"},
        {"Z", "Invalid input length: 1"},
        {"Zm9vZ", "Invalid input length: 5"},
        {"Zm9vZm9vZ", "Invalid input length: 9"},
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {"Zm9vZh==", "Invalid last symbol 104, offset 5."},
        {"Zm 9v", "Invalid symbol 32, offset 2."},
        {"Zm9v\n", "Invalid symbol 10, offset 4."},
        {"Zm 9\n", "Invalid symbol 10, offset 4."},  // a stray last byte is reported first
        {"Zm9v Zm9v", "Invalid symbol 32, offset 4."},
        {"Zg==Zg==", "Invalid symbol 61, offset 2."},
        {"Z===", "Invalid symbol 61, offset 1."},
        {"====", "Invalid symbol 61, offset 0."},
        {"Zm=v", "Invalid symbol 61, offset 2."},
        {"Zm9v=", "Invalid symbol 61, offset 4."},
        {"-_8=", "Invalid symbol 45, offset 0."},
        {"Zm9vYmFyZm9vYmFyZm9vYmFyZm9vYmFyZm9vYmF\xc3\xa9", "Invalid symbol 169, offset 40."},
    };
    for (const auto& [text, error] : cases) {
        EXPECT_EQ(page.error("qv_fs_write_bytes", at("x.bin", "contentB64", text)), std::string("bad base64: ") + error)
            << text;
    }
    // Not one of the refused texts created the workspace folder, so the base64 is decoded in full
    // before the root is made.
    EXPECT_FALSE(exists_no_follow(ws));

    // An empty text is an empty file.
    EXPECT_EQ(page.ok("qv_fs_write_bytes", at("x.bin", "contentB64", "")), Json(nullptr));
    EXPECT_EQ(file_text(ws + "/x.bin"), "");
    EXPECT_TRUE(std::filesystem::is_regular_file(ws + "/x.bin"));
}

// Sends each path to the five commands that take one. outside.txt really exists, so a path let
// through by mistake would show as a read that succeeds or as a changed or deleted file, and not
// merely as a different error.
TEST_F(FileCommands, PathsThatLeaveTheWorkspaceAreRefused) {
    std::filesystem::create_directories(ws + "/a");
    put_file(tmp / "outside.txt", "secret");
    struct Case {
        const char* path;
        const char* error;
    };
    // The path ./../ws/a would end up inside again and is still refused, so it is the step above
    // the root that counts and not the final place. Absolute paths get a different text, as they
    // are rejected for their form.
    const Case cases[] = {
        {"../outside.txt", "path escapes workspace"},
        {"a/../../outside.txt", "path escapes workspace"},
        {"..", "path escapes workspace"},
        {"./../ws/a", "path escapes workspace"},
        {"/etc/hosts", "invalid path"},
        {"//etc/hosts", "invalid path"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page.error("qv_fs_read", at(c.path)), c.error) << c.path;
        EXPECT_EQ(page.error("qv_fs_read_bytes", at(c.path)), c.error) << c.path;
        EXPECT_EQ(page.error("qv_fs_write", at(c.path, "content", "x")), c.error) << c.path;
        EXPECT_EQ(page.error("qv_fs_write_bytes", at(c.path, "contentB64", "")), c.error) << c.path;
        EXPECT_EQ(page.error("qv_fs_delete", at(c.path)), c.error) << c.path;
    }
    EXPECT_EQ(file_text(tmp / "outside.txt"), "secret");
    EXPECT_EQ(entry_names(tmp.path()), (std::set<std::string>{"ws", "outside.txt"}));

    // ".." that stays inside, and names that only look like it.
    page.ok("qv_fs_write", at("a/../b.md", "content", "b"));
    page.ok("qv_fs_write", at("...", "content", "dots"));
    page.ok("qv_fs_write", at("a..b", "content", "ab"));
    EXPECT_EQ(page.ok("qv_fs_read", at("./a/./../b.md")), Json("b"));
    EXPECT_EQ(file_text(ws + "/..."), "dots");
    EXPECT_EQ(file_text(ws + "/a..b"), "ab");
}

TEST_F(FileCommands, NulBytesAreInvalidPaths) {
    const std::string with_nul("a\0b", 3);
    // System calls stop at a NUL, so this base would quietly act as ws if it were passed on. The
    // length of 3 covers the NUL, the slash and the x.
    const std::string base_with_nul = ws + std::string("\0/x", 3);
    EXPECT_EQ(page.error("qv_fs_write", at(with_nul, "content", "x")), "invalid path");
    EXPECT_EQ(page.error("qv_fs_write", {{"base", base_with_nul}, {"path", "a"}, {"content", "x"}}), "invalid path");
    EXPECT_EQ(page.error("qv_fs_write_bytes", {{"base", base_with_nul}, {"path", "a"}, {"contentB64", ""}}),
              "invalid path");
    EXPECT_EQ(page.error("qv_fs_list", {{"base", base_with_nul}}), "invalid path");
    // Nothing was created under the part before the NUL.
    EXPECT_FALSE(exists_no_follow(ws));

    // Reading and deleting are tested with the root present, as they would otherwise have a second
    // reason to fail and the check for NUL could be missing unnoticed.
    std::filesystem::create_directories(ws);
    EXPECT_EQ(page.error("qv_fs_read", at(with_nul)), "invalid path");
    EXPECT_EQ(page.error("qv_fs_read_bytes", at(with_nul)), "invalid path");
    EXPECT_EQ(page.error("qv_fs_delete", at(with_nul)), "invalid path");
    EXPECT_EQ(page.error("qv_fs_read", {{"base", base_with_nul}, {"path", "a"}}), "invalid path");
    EXPECT_EQ(entry_names(ws), std::set<std::string>{});
}

TEST_F(FileCommands, LinksInsideAreFollowed) {
    std::filesystem::create_directories(ws + "/real");
    put_file(ws + "/real/target.md", "target");
    // A relative target is stored as written and resolved from the folder that holds the link,
    // here ws, and not from the current folder of the test.
    std::filesystem::create_symlink("real/target.md", ws + "/link.md");
    std::filesystem::create_directory_symlink("real", ws + "/alias");
    std::filesystem::create_symlink(ws + "/real/target.md", ws + "/absolute.md");

    EXPECT_EQ(page.ok("qv_fs_read", at("link.md")), Json("target"));
    EXPECT_EQ(page.ok("qv_fs_read", at("alias/target.md")), Json("target"));
    EXPECT_EQ(page.ok("qv_fs_read", at("absolute.md")), Json("target"));

    // Writing through a link changes its target and keeps the link.
    page.ok("qv_fs_write", at("link.md", "content", "changed"));
    // Renaming a finished file over link.md would replace the link by a plain file. The write
    // therefore has to work on the resolved target, which these two checks confirm.
    EXPECT_TRUE(is_link(ws + "/link.md"));
    EXPECT_EQ(file_text(ws + "/real/target.md"), "changed");
    page.ok("qv_fs_write", at("alias/new.md", "content", "new"));
    EXPECT_EQ(file_text(ws + "/real/new.md"), "new");
    // The exact listing also shows that writing through the links left no temporary file in the
    // folder of the target.
    EXPECT_EQ(entry_names(ws + "/real"), (std::set<std::string>{"target.md", "new.md"}));

    // A dangling link inside: reading fails as for a missing file, writing
    // creates its target, as writing through any link would.
    std::filesystem::create_symlink("real/later.md", ws + "/dangling.md");
    EXPECT_EQ(page.error("qv_fs_read", at("dangling.md")), "No such file or directory (os error 2)");
    page.ok("qv_fs_write", at("dangling.md", "content", "now"));
    EXPECT_TRUE(is_link(ws + "/dangling.md"));
    EXPECT_EQ(file_text(ws + "/real/later.md"), "now");

    // A loop fails with the system's text.
    std::filesystem::create_symlink("loop", ws + "/loop");
    EXPECT_EQ(page.error("qv_fs_read", at("loop")), "Too many levels of symbolic links (os error 40)");
}

// Here the text of a path looks harmless and a link takes it out of the workspace. The six paths
// cover an existing file, a new file and the folder itself behind a link, a link to a file, a
// dangling link, and a link whose target runs through another link.
TEST_F(FileCommands, LinksLeadingOutsideAreRefused) {
    const std::string outside = tmp / "outside";
    std::filesystem::create_directories(outside);
    put_file(outside + "/secret.txt", "secret");
    std::filesystem::create_directories(ws);
    std::filesystem::create_directory_symlink(outside, ws + "/out");
    std::filesystem::create_symlink(outside + "/secret.txt", ws + "/leak.md");
    // The target does not exist, so there is nothing to resolve to, but a write through the link
    // would create it outside. That is why a dangling link has to be judged by where it points.
    std::filesystem::create_symlink("../outside/missing.txt", ws + "/dangling-out.md");
    // Collapsing the text gives out/.. = ws, one more .. = tmp, then ws/x, which is inside.
    // Following the links gives outside, then tmp, then the parent of tmp, which is not. The check
    // must resolve link by link instead of cancelling .. against the name before it.
    std::filesystem::create_symlink("out/../../ws/x", ws + "/zigzag");  // resolves outside via the link

    const char* const paths[] = {"out/secret.txt", "out/new.txt", "out", "leak.md", "dangling-out.md", "zigzag/y"};
    for (const char* path : paths) {
        EXPECT_EQ(page.error("qv_fs_read", at(path)), "path escapes workspace") << path;
        EXPECT_EQ(page.error("qv_fs_read_bytes", at(path)), "path escapes workspace") << path;
        EXPECT_EQ(page.error("qv_fs_write", at(path, "content", "x")), "path escapes workspace") << path;
        EXPECT_EQ(page.error("qv_fs_write_bytes", at(path, "contentB64", "eA==")), "path escapes workspace") << path;
        // A delete through leak.md would remove just the link, which lies inside the workspace,
        // yet it is refused like the rest: the target decides for this command too.
        EXPECT_EQ(page.error("qv_fs_delete", at(path)), "path escapes workspace") << path;
    }
    // Neither new.txt nor missing.txt was created, and the secret file is still there.
    EXPECT_EQ(entry_names(outside), (std::set<std::string>{"secret.txt"}));
    EXPECT_EQ(file_text(outside + "/secret.txt"), "secret");
    EXPECT_TRUE(is_link(ws + "/leak.md"));
    EXPECT_TRUE(is_link(ws + "/dangling-out.md"));
}

TEST_F(FileCommands, DeleteRemovesEntriesNotTargets) {
    std::filesystem::create_directories(ws + "/dir");
    put_file(ws + "/file.md", "x");
    put_file(ws + "/target.md", "t");
    std::filesystem::create_symlink("target.md", ws + "/link.md");
    std::filesystem::create_symlink("gone.md", ws + "/dangling.md");

    EXPECT_EQ(page.ok("qv_fs_delete", at("file.md")), Json(nullptr));
    EXPECT_FALSE(exists_no_follow(ws + "/file.md"));
    EXPECT_EQ(page.ok("qv_fs_delete", at("file.md")), Json(nullptr));  // already gone

    // Deleting through a link removes the link itself and leaves its target, whereas a write
    // through a link changes the target and keeps the link.
    EXPECT_EQ(page.ok("qv_fs_delete", at("link.md")), Json(nullptr));
    EXPECT_FALSE(exists_no_follow(ws + "/link.md"));
    EXPECT_EQ(file_text(ws + "/target.md"), "t");

    // A dangling link counts as a file that is already gone: the command reports success and the
    // link stays where it is.
    EXPECT_EQ(page.ok("qv_fs_delete", at("dangling.md")), Json(nullptr));
    EXPECT_TRUE(is_link(ws + "/dangling.md"));

    EXPECT_EQ(page.ok("qv_fs_delete", at("missing/deeper.md")), Json(nullptr));
    EXPECT_EQ(page.error("qv_fs_delete", at("dir")), "Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::is_directory(ws + "/dir"));
}

TEST_F(FileCommands, ListReturnsDeclaredRecordsOfVisibleFiles) {
    // Sets up what the listing leaves out: names that begin with a dot, for files as well as
    // folders and at any depth shown here, a link to a file, and a folder without files.
    std::filesystem::create_directories(ws + "/.git/objects");
    put_file(ws + "/.git/HEAD", "ref");
    put_file(ws + "/.DS_Store", "junk");
    put_file(ws + "/notes/a.md", "hello");
    put_file(ws + "/notes/.hidden.md", "h");
    std::filesystem::create_symlink("notes/a.md", ws + "/link.md");
    std::filesystem::create_directories(ws + "/empty");

    const Json reply = page.ok("qv_fs_list", {{"base", ws}});
    // Comparing the dumped text pins the exact fields and not just the values. The path is
    // relative to the workspace root and the size is in bytes, 5 for hello.
    EXPECT_EQ(reply.dump(), R"([{"path":"notes/a.md","size":5}])");

    // Given through a link, the folder is listed in its canonical form.
    std::filesystem::create_directory_symlink(ws, tmp / "ws-link");
    EXPECT_EQ(page.ok("qv_fs_list", {{"base", tmp / "ws-link"}}), reply);

    // A folder with nothing visible gives an empty array, not null and not an error, so the page
    // can loop over the reply as usual.
    const std::string hidden_only = tmp / "hidden-only";
    std::filesystem::create_directories(hidden_only + "/.cache");
    put_file(hidden_only + "/.env", "x");
    EXPECT_EQ(page.ok("qv_fs_list", {{"base", hidden_only}}), Json::array());

    put_file(tmp / "plain", "x");
    EXPECT_EQ(page.error("qv_fs_list", {{"base", tmp / "plain"}}), "Not a directory (os error 20)");
}

}  // namespace

// ---- Off the event loop ----------------------------------------------------

TEST(FileCommandsOffTheCallingThread, OneCallersWritesAndReadsOfAFileKeepTheirOrder) {
    TestFolder tmp;
    const std::string base = tmp.path() + "/ws";
    TestFolder other;
    put_file(other / "small.txt", "s");
    Page page;
    shell::ThreadLanes lanes;
    // Answers arrive on lane threads, so this mutex guards the replies, the counter and the set of
    // thread ids that the callback below changes.
    std::mutex mutex;
    std::condition_variable all_in;
    std::vector<std::pair<std::string, Json>> replies;  // command, value
    std::size_t answered = 0;
    std::set<std::thread::id> threads;
    const auto record = [&](const std::string& name) {
        // name is captured by value because the callback runs after record has returned, when the
        // temporary string passed to it is gone. The test's own locals are captured by reference
        // and must outlive the last answer.
        return [&, name](bool ok, Json value, std::thread::id thread) {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(ok) << name << " " << value.dump();
            replies.emplace_back(name, std::move(value));
            threads.insert(thread);
            ++answered;
            all_in.notify_all();
        };
    };
    constexpr int kRounds = 100;
    std::size_t sent = 0;
    for (int i = 0; i < kRounds; ++i) {
        // Each round writes a different text, 1000 characters longer than the last and ending with
        // 99000 of them, so a read that ran too early, too late or during a write would not match.
        const std::string text = "version " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 1000, 'x');
        // Spelled two ways: the same folder keeps one order.
        const std::string spelled = i % 2 ? base : base + "//";
        ASSERT_TRUE(page.dispatch("qv_fs_write", {{"base", spelled}, {"path", "f.txt"}, {"content", text}}, lanes,
                                  record("write")));
        // The expected content travels in the recorded name, as the word read, a space and then
        // the text. The loop at the end takes it apart again, so it does not matter in which order
        // the answers come in.
        ASSERT_TRUE(page.dispatch("qv_fs_read", {{"base", base}, {"path", "f.txt"}}, lanes, record("read " + text)));
        // Another workspace on the side.
        ASSERT_TRUE(page.dispatch("qv_fs_list", {{"base", other.path()}}, lanes, record("list")));
        sent += 3;
    }
    std::unique_lock lock(mutex);
    // The predicate is tested under the lock before waiting, so answers that came in earlier are
    // not missed. The lock is held again afterwards, which lets the lines below read the shared
    // containers.
    ASSERT_TRUE(all_in.wait_for(lock, std::chrono::seconds(30), [&] { return answered == sent; }));
    // No answer came on the thread that dispatched the commands, so the file work was really
    // handed off.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    int reads = 0;
    for (const auto& [name, value] : replies) {
        // Skips the replies of the writes and listings. The prefix is five characters long, which
        // is why substr(5) below gives back the expected text.
        if (name.rfind("read ", 0) != 0) continue;
        ++reads;
        EXPECT_EQ(value, Json(name.substr(5))) << "a read did not see the write before it";
    }
    // Without this count the loop would also pass if it had found no reads at all.
    EXPECT_EQ(reads, kRounds);
}

// ---- One lane per folder ---------------------------------------------------

TEST(FolderIdentity, EverySpellingOfAFolderNamesItOnceWhetherOrNotItExists) {
    TestFolder tmp;
    const std::string ws = tmp / "ws";
    // ws is deliberately left uncreated, so one link points at nothing. The links cover an
    // absolute target, a relative one, a missing one and one that points to itself.
    std::filesystem::create_directories(tmp / "real/deeper");
    std::filesystem::create_directory_symlink(tmp / "real", tmp / "abs-link");
    std::filesystem::create_directory_symlink("real", tmp / "rel-link");
    std::filesystem::create_directory_symlink("ws", tmp / "to-missing");  // dangling until ws exists
    std::filesystem::create_directory_symlink("loop", tmp / "loop");
    struct Case {
        std::string spelled;
        std::string names;
    };
    // A few rows traced: rel-link/deeper/.. follows the link to real/deeper and steps back to
    // real. In real/missing/../deeper the missing name is cancelled by the .. after it, although
    // the system could not walk that path. At the top, /.. stays at the root.
    const Case cases[] = {
        {ws, ws},
        {ws + "/", ws},
        {ws + "//", ws},
        {ws + "/.", ws},
        {ws + "/./", ws},
        {ws + "/../ws", ws},
        {tmp / "real/../ws", ws},
        {tmp / "to-missing", ws},
        {tmp / "to-missing/./sub/..", ws},
        {tmp / "abs-link", tmp / "real"},
        {tmp / "rel-link/deeper/..", tmp / "real"},
        {tmp / "abs-link/deeper/../../ws", ws},
        {tmp / "real/missing/../deeper", tmp / "real/deeper"},
        {tmp / "loop/x", tmp / "loop/x"},  // a link loop stays as written
        {"/", "/"},
        {"/..", "/"},
    };
    // The name must not change when the folder comes into being. Otherwise the write that creates
    // a workspace and the commands after it would be put on different lanes and lose their order.
    for (int round = 0; round < 2; ++round) {  // before ws exists, then after
        for (const auto& c : cases) EXPECT_EQ(folder_identity(c.spelled), c.names) << c.spelled << " round " << round;
        std::filesystem::create_directories(ws);
    }
    const std::string here = std::filesystem::current_path();
    // Relative names are resolved from the current folder, so the test moves into tmp. That
    // setting is shared by the whole process, so it is restored below, before tmp is removed.
    std::filesystem::current_path(tmp.path());
    EXPECT_EQ(folder_identity("rel-link/deeper"), tmp / "real/deeper");
    EXPECT_EQ(folder_identity("ws/."), ws);
    std::filesystem::current_path(here);
}

// Runs every piece of work at once, noting the lane it was handed in on.
class NotedLanes final : public shell::WorkLanes {
public:
    // The work is finished when run returns, so nothing here depends on timing and a test can look
    // at the lane names right after dispatch.
    void run(const std::string& lane, Work work) override {
        lanes.insert(lane);
        work();
    }
    // A set, so that commands sharing a lane leave a single entry however many of them ran.
    std::set<std::string> lanes;
};

TEST(FileCommandsOffTheCallingThread, AWriteThatCreatesTheFolderAndADeleteThroughAnotherSpellingShareOneLane) {
    TestFolder tmp;
    const std::string ws = tmp / "ws";
    // Created while ws does not exist, so the link dangles when the write is dispatched and leads
    // somewhere by the time of the deletes.
    std::filesystem::create_directory_symlink("ws", tmp / "link");
    Page page;
    NotedLanes lanes;
    const auto ignore = [](bool, Json, std::thread::id) {};
    // The lane for this write is named before the folder exists, and those for the deletes after
    // it does. A name that relied on the folder being there would differ between the two.
    ASSERT_TRUE(page.dispatch("qv_fs_write", {{"base", ws}, {"path", "f.txt"}, {"content", "x"}}, lanes, ignore));
    for (const std::string& spelled : {ws + "/.", ws + "/../ws", tmp / "link", ws + "/"})
        ASSERT_TRUE(page.dispatch("qv_fs_delete", {{"base", spelled}, {"path", "f.txt"}}, lanes, ignore));
    // Five commands through five spellings leave one name, made of a fixed prefix and the resolved
    // folder. The first delete removes the file and the others find it gone, which also counts as
    // success.
    EXPECT_EQ(lanes.lanes, std::set<std::string>{"workspace:" + ws});
}

// With real threads: a write that creates the folder, then deletes of its
// file through other spellings, round after round; a delete that overtook
// its write would leave the file behind.
TEST(FileCommandsOffTheCallingThread, DeletesThroughOtherSpellingsNeverOvertakeTheWriteBeforeThem) {
    TestFolder tmp;
    Page page;
    shell::ThreadLanes lanes;
    std::mutex mutex;
    std::condition_variable all_in;
    std::size_t answered = 0;
    // The success check matters here: a delete that runs before the folder exists is refused with
    // a bad workspace root, so that way of overtaking shows up in this callback and not as a
    // leftover file.
    const auto count = [&](bool ok, Json value, std::thread::id) {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(ok) << value.dump();
        ++answered;
        all_in.notify_all();
    };
    constexpr int kRounds = 20;
    // 4 << 20 is 4194304 bytes, or 4 MiB.
    const std::string big(4 << 20, 'x');  // long enough to still be writing when the delete comes
    for (int round = 0; round < kRounds; ++round) {
        // A new folder in each round, so the write has to create it each time and the delete is
        // dispatched while it may still be missing.
        const std::string ws = tmp / ("ws" + std::to_string(round));
        std::filesystem::create_directory_symlink("ws" + std::to_string(round), tmp / ("link" + std::to_string(round)));
        const std::string spellings[] = {ws + "/.", ws + "/../" + "ws" + std::to_string(round),
                                          tmp / ("link" + std::to_string(round))};
        ASSERT_TRUE(page.dispatch("qv_fs_write", {{"base", ws}, {"path", "f.txt"}, {"content", big}}, lanes, count));
        // The spelling changes with the round: 0 takes the trailing dot, 1 the way through the
        // parent, 2 the link, and 3 starts again. Nothing waits for the write before this is sent,
        // so the shared lane alone keeps the two in order.
        ASSERT_TRUE(page.dispatch("qv_fs_delete", {{"base", spellings[round % 3]}, {"path", "f.txt"}}, lanes, count));
    }
    std::unique_lock lock(mutex);
    // Two answers per round, 40 in total. The folders are inspected after the last one, as a file
    // seen earlier might simply be waiting for its delete.
    ASSERT_TRUE(all_in.wait_for(lock, std::chrono::seconds(60), [&] { return answered == 2 * kRounds; }));
    for (int round = 0; round < kRounds; ++round)
        EXPECT_FALSE(std::filesystem::exists(tmp / ("ws" + std::to_string(round) + "/f.txt"))) << "round " << round;
}
