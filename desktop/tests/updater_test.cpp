// The updater: minisign verification with keys made here, version order, the
// atomic install, and the whole cycle against a loopback update server.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sodium.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app_test_support.h"
#include "shell/invoke.h"
#include "shell/services/updater.h"

namespace {

using shell::Json;
using shell::services::minisign_verify;
using namespace std::string_literals;

// Tests the updater from single signature checks up to a whole check, download and install over
// loopback HTTP. TestKey makes minisign keys and signatures with libsodium, UpdateServer serves
// the manifest and the package, and UpdaterCycle joins both to an Updater whose program is a plain
// file in a temporary folder. The server works on the test's own main context, so requests are
// answered only while UpdaterCycle::call iterates it. A cycle test sets the server's reply first,
// then calls commands and compares the reply and the file.
std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The computed length includes the terminating zero that libsodium writes, and this removes
    // it. For 3 bytes the buffer is 5 long and the text 4.
    out.pop_back();
    return out;
}

// A minisign key pair made for the test.
struct TestKey {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    std::string id;

    // Without an argument the key gets 8 random bytes as its id. Passing the id of another key
    // gives a different key pair under the same id, which separates a failed id comparison from a
    // failed signature.
    explicit TestKey(std::string key_id = "") {
        crypto_sign_keypair(pk, sk);
        id = key_id.empty() ? std::string(8, '\0') : key_id;
        if (key_id.empty()) randombytes_buf(id.data(), id.size());
    }

    // The second line encodes a two-byte tag, the 8-byte id and the 32-byte key, 42 bytes in all.
    std::string public_file() const {
        return "untrusted comment: minisign public key\n" +
               base64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n";
    }

    // Builds a whole signature file of four lines. Prehashed signatures cover a 64-byte BLAKE2b
    // hash of the data and carry the tag ED; legacy ones cover the data itself and carry Ed. Tag
    // and input have to change together, because the tag tells the reader which of the two to
    // verify.
    std::string sign(std::string_view data, const std::string& trusted_comment = "timestamp:1 file:quorvane",
                     bool prehashed = true) const {
        unsigned char signature[crypto_sign_BYTES];
        if (prehashed) {
            unsigned char hash[crypto_generichash_BYTES_MAX];
            crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            crypto_sign_detached(signature, nullptr, hash, sizeof hash, sk);
        } else {
            crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                 sk);
        }
        const std::string sig(reinterpret_cast<const char*>(signature), sizeof signature);
        // The second signature covers the first one and the trusted comment, so the comment can be
        // neither edited nor moved to another signature. The untrusted comment on the first line
        // is covered by nothing.
        const std::string comment_input = sig + trusted_comment;
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(comment_input.data()),
                             comment_input.size(), sk);
        return "untrusted comment: signature from minisign secret key\n" +
               base64(std::string(prehashed ? "ED" : "Ed") + id + sig) + "\ntrusted comment: " + trusted_comment +
               "\n" + base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
    }
};

TEST(Minisign, VerifiesGoodSignaturesAndRefusesEveryTampering) {
    const TestKey key;
    const TestKey other;
    // Carries the id of key with different key material, so the id comparison passes and only the
    // signature itself can fail.
    const TestKey same_id_other_key(key.id);
    // The s suffix keeps the zero byte and what follows it; a plain literal would end there. The
    // bytes check that the data is handled by length and not as text.
    const std::string file = "the new program\x00\x01\xff"s;
    const std::string good = key.sign(file);

    std::string tampered_comment = good;
    // Both texts are 13 characters long, so only the content of the trusted comment changes and
    // the layout of the file stays the same.
    tampered_comment.replace(tampered_comment.find("file:quorvane"), 13, "file:evilfile");

    std::string untrusted_changed = good;
    untrusted_changed.replace(0, good.find('\n'), "untrusted comment: anything at all");

    struct Case {
        const char* what;
        std::string key_file;
        std::string signature;
        std::string data;
        // The error text; empty means the signature is accepted.
        std::string expected;
    };
    const Case cases[] = {
        {"good, prehashed", key.public_file(), good, file, ""},
        {"good, legacy", key.public_file(), key.sign(file, "t", false), file, ""},
        {"good, key line alone", key.public_file().substr(key.public_file().find('\n') + 1), good, file, ""},
        {"untrusted comment is not signed", key.public_file(), untrusted_changed, file, ""},
        {"tampered file", key.public_file(), good, file + "!", "the update's signature does not match the downloaded file"},
        {"empty file", key.public_file(), good, "", "the update's signature does not match the downloaded file"},
        {"tampered trusted comment", key.public_file(), tampered_comment, file,
         "the update's trusted comment does not match its signature"},
        {"wrong key", other.public_file(), good, file, "the update was signed with a different key"},
        {"wrong key with the same id", same_id_other_key.public_file(), good, file,
         "the update's signature does not match the downloaded file"},
        {"garbage signature", key.public_file(), "not a signature", file, "the update's signature cannot be read"},
        {"garbage key", "untrusted comment: x\n!!!\n", good, file, "the update public key cannot be read"},
    };
    for (const auto& c : cases) EXPECT_EQ(minisign_verify(c.key_file, c.signature, c.data), c.expected) << c.what;
}

// Numbers are compared as numbers, so 1.1.10 is newer than 1.1.9. A pre-release comes before its
// release: 1.1.7-beta.1 is not newer than 1.1.7, but the reverse holds. A leading v is accepted,
// while a text that is no full version, such as 1.2, is never newer and so offers nothing.
TEST(UpdateVersions, OnlyStrictlyNewerVersionsCount) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"1.2.0", "1.1.7", true},   {"1.1.8", "1.1.7", true},         {"2.0.0", "1.99.99", true},
        {"1.1.10", "1.1.9", true},  {"v1.2.0", "1.1.7", true},        {"1.1.7", "1.1.7", false},
        {"1.1.6", "1.1.7", false},  {"1.1.7-beta.1", "1.1.7", false}, {"1.1.7", "1.1.7-beta.1", true},
        {"1.2.0-rc.2", "1.2.0-rc.1", true}, {"1.2.0+build5", "1.1.7", true}, {"garbage", "1.1.7", false},
        {"1.2", "1.1.7", false},    {"", "1.1.7", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::services::is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

TEST(UpdateInstall, ReplacesTheFileAtomicallyKeepingItsMode) {
    TempDir dir;
    const auto target = dir.path() / "quorvane";
    write_file(target, "old program");
    // The mode is set explicitly so that the check below does not depend on the umask. An
    // installed program that lost its execute bits could not be started again.
    std::filesystem::permissions(target, std::filesystem::perms(0755));
    EXPECT_EQ(shell::services::install_program_file(target.string(), "new program\n"), "");
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new program\n");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode holds as well.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
}

TEST(UpdateInstall, RefusesWhereTheUserMayNotWrite) {
    TempDir dir;
    const auto folder = dir.path() / "locked";
    const auto target = folder / "quorvane";
    write_file(target, "old program");
    give_to_unprivileged(dir.path());
    // Replacing a file by renaming needs write permission on the folder, and writing in place
    // needs it on the file; both are taken away.
    std::filesystem::permissions(folder, std::filesystem::perms(0555));
    std::filesystem::permissions(target, std::filesystem::perms(0555));
    // Mode bits do not stop root, so the call goes through as_unprivileged to make the refusal
    // show when the tests run as root too.
    const std::string text =
        as_unprivileged([&] { return shell::services::install_program_file(target.string(), "new"); });
    EXPECT_EQ(text, "cannot install the update: " + target.string() + " may not be changed by this user");
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old program");
    // A target that does not exist is an error as well and not a first install. Only the start of
    // the text is compared.
    EXPECT_EQ(shell::services::install_program_file((dir.path() / "missing").string(), "x").rfind(
                  "cannot install the update: ", 0),
              0u);
}

// The update server of the tests, on the test's own main loop.
struct UpdateServer {
    SoupServer* server = soup_server_new(nullptr, nullptr);
    std::string base;
    // 204 means that there is no update, so a test that sets nothing gets that answer. The
    // manifest is sent only with status 200.
    int status = 204;
    Json manifest;
    std::string package;
    // Kept so that a test can see what the updater put in place of the placeholders in its
    // address.
    std::string last_query;

    UpdateServer() {
        // The null path makes this the handler for all paths, so the branches inside sort them.
        // The lambda captures nothing, as a C callback requires, and reaches the object through
        // self.
        soup_server_add_handler(
            server, nullptr,
            [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
                auto* s = static_cast<UpdateServer*>(self);
                if (std::string(path) == "/api/desktop/update") {
                    const char* query = g_uri_get_query(soup_server_message_get_uri(message));
                    s->last_query = query ? query : "";
                    soup_server_message_set_status(message, s->status, nullptr);
                    if (s->status == 200) {
                        const std::string body = s->manifest.dump();
                        // The body is a local string that is gone when the handler returns, before
                        // the reply is sent, so libsoup has to copy it.
                        soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, body.data(),
                                                         body.size());
                    }
                } else if (std::string(path) == "/package") {
                    soup_server_message_set_status(message, 200, nullptr);
                    soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY,
                                                     s->package.data(), s->package.size());
                } else {
                    soup_server_message_set_status(message, 404, nullptr);
                }
            },
            this, nullptr);
        // Port 0 lets the system pick a free one, so parallel runs do not collide. The number is
        // known only after listening starts and is read back from the server's URIs.
        soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
        GSList* uris = soup_server_get_uris(server);
        base = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
        // The caller owns both the list and the URIs in it.
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~UpdateServer() {
        soup_server_disconnect(server);
        g_object_unref(server);
    }
};

// Keeps the events in the order they were emitted; the cycle test relies on that when it looks at
// the first and the last one.
class RecordingEvents final : public shell::EventEmitter {
public:
    void emit(const std::string& event, const shell::EventPayload& payload) override { seen.emplace_back(event, payload); }
    std::vector<std::pair<std::string, Json>> seen;
};

struct Reply {
    bool ok = false;
    Json value;
};

// Each test gets a new folder, key pair, server and updater, so neither a handle nor an installed
// file carries over.
class UpdaterCycle : public ::testing::Test {
protected:
    void SetUp() override {
        target_ = dir_.path() / "quorvane";
        write_file(target_, "version 1.1.7");
        std::filesystem::permissions(target_, std::filesystem::perms(0755));
        // The key is passed as base64 of the whole key file, comment line included, although the
        // file already holds base64 itself. The updater believes it is 1.1.7 and that target_ is
        // its program file.
        updater_.configure(server_.base + "/api/desktop/update?target={{target}}&arch={{arch}}",
                           base64(key_.public_file()), "1.1.7", target_.string());
        // The length is given because the text contains a zero byte: 13 characters, the zero and
        // 0xff make 15. Without it the string would end at the zero.
        server_.package = std::string("version 1.2.0\0\xff", 15);
    }

    // Sends one command and runs the main context until the answer comes, so a test can read like
    // a row of plain calls.
    Reply call(const std::string& command, Json args = Json::object()) {
        // Shared with the resolver's callback, so an answer that comes after the time limit still
        // finds valid memory.
        auto reply = std::make_shared<std::optional<Reply>>();
        shell::Resolver resolver([reply](bool ok, Json value) { *reply = Reply{ok, std::move(value)}; });
        shell::Invoke invoke{"plugin:updater|" + command, std::move(args), resolver, state_, events_};
        EXPECT_TRUE(updater_.handle(command, invoke, permission_));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The iteration blocks until something happens. This timer wakes it every 100 ms, so the
        // limit of 20 seconds is checked even when nothing else arrives.
        const guint tick = g_timeout_add(100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        while (!reply->has_value() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, TRUE);
        g_source_remove(tick);
        // A command that never answers becomes a failed reply, so the test fails with a text
        // instead of hanging.
        return reply->value_or(Reply{false, "unanswered"});
    }

    // Makes the server offer the current package. The signature is any text, so a test can offer a
    // wrong one; it is sent as base64 of the whole signature file.
    void offer(const std::string& version, const std::string& signature) {
        server_.status = 200;
        server_.manifest = {{"version", version},
                            {"notes", "Faster sync."},
                            {"pub_date", "2026-12-01T00:00:00Z"},
                            {"url", server_.base + "/package"},
                            {"signature", base64(signature)}};
    }

    std::string installed() const {
        std::ifstream in(target_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDir dir_;
    std::filesystem::path target_;
    TestKey key_;
    UpdateServer server_;
    shell::StateStore state_;
    RecordingEvents events_;
    shell::AclEntry permission_;
    // Declared last and so destroyed first, while the events, the state, the server and the folder
    // it worked with still exist.
    shell::services::Updater updater_;
};

TEST_F(UpdaterCycle, NothingNewerChecksToNull) {
    Reply none = call("check");
    EXPECT_TRUE(none.ok) << none.value;
    EXPECT_EQ(none.value, nullptr);
    // The placeholder for the target became linux; the value of arch depends on the machine and is
    // left open.
    EXPECT_EQ(server_.last_query.rfind("target=linux&arch=", 0), 0u) << server_.last_query;
    // The same version is offered with a good signature, so it is the version comparison alone
    // that turns it down.
    offer("1.1.7", key_.sign(server_.package));
    Reply same = call("check");
    EXPECT_TRUE(same.ok);
    EXPECT_EQ(same.value, nullptr);
}

TEST_F(UpdaterCycle, FindsVerifiesAndInstallsASignedUpdate) {
    offer("1.2.0", key_.sign(server_.package));
    Reply found = call("check");
    ASSERT_TRUE(found.ok) << found.value;
    // The reply uses names other than the manifest's: notes becomes body and pub_date becomes
    // date, and currentVersion is the one given to configure.
    EXPECT_EQ(found.value["version"], "1.2.0");
    EXPECT_EQ(found.value["currentVersion"], "1.1.7");
    EXPECT_EQ(found.value["body"], "Faster sync.");
    EXPECT_EQ(found.value["date"], "2026-12-01T00:00:00Z");
    // rid is the handle from check that tells later commands which update is meant.
    Reply done = call("download_and_install", {{"rid", found.value["rid"]}});
    ASSERT_TRUE(done.ok) << done.value;
    EXPECT_EQ(installed(), server_.package);
    // One Started, at least one Progress and one Finished. The number of Progress events depends
    // on how the body arrives in pieces, so only a minimum is fixed.
    ASSERT_GE(events_.seen.size(), 3u);
    EXPECT_EQ(events_.seen.front().first, "updater://download");
    EXPECT_EQ(events_.seen.front().second["event"], "Started");
    EXPECT_EQ(events_.seen.front().second["data"]["contentLength"], server_.package.size());
    EXPECT_EQ(events_.seen[1].second["event"], "Progress");
    EXPECT_EQ(events_.seen.back().second["event"], "Finished");
    // The handle is used up.
    EXPECT_FALSE(call("install", {{"rid", found.value["rid"]}}).ok);
}

// The early install is refused but does not use up the handle: the same rid is downloaded and
// installed afterwards.
TEST_F(UpdaterCycle, DownloadThenInstallInTwoSteps) {
    offer("1.2.0", key_.sign(server_.package));
    Reply found = call("check");
    ASSERT_TRUE(found.ok);
    Reply early = call("install", {{"rid", found.value["rid"]}});
    EXPECT_FALSE(early.ok);
    EXPECT_EQ(early.value, "the update has not been downloaded");
    ASSERT_TRUE(call("download", {{"rid", found.value["rid"]}}).ok);
    // Downloading alone must leave the program file as it was.
    EXPECT_EQ(installed(), "version 1.1.7");
    ASSERT_TRUE(call("install", {{"rid", found.value["rid"]}}).ok);
    EXPECT_EQ(installed(), server_.package);
}

// check succeeds with each of these signatures, because the signature is verified against the
// package and that has not been fetched yet. The refusal comes from download_and_install, before
// the program file is touched.
TEST_F(UpdaterCycle, ABadSignatureNeverInstallsAnything) {
    const TestKey stranger;
    const std::pair<const char*, std::string> signatures[] = {
        {"the update was signed with a different key", stranger.sign(server_.package)},
        {"the update's signature does not match the downloaded file", key_.sign("another file")},
        {"the update's signature cannot be read", "nonsense"},
    };
    for (const auto& [expected, signature] : signatures) {
        offer("1.2.0", signature);
        Reply found = call("check");
        ASSERT_TRUE(found.ok) << found.value;
        Reply refused = call("download_and_install", {{"rid", found.value["rid"]}});
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, expected);
        EXPECT_EQ(installed(), "version 1.1.7");
    }
    // The program file is the one entry left, so a refused package leaves no temporary beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(UpdaterCycle, ServerFailuresRejectWithText) {
    server_.status = 500;
    Reply failed = call("check");
    EXPECT_FALSE(failed.ok);
    // Only the start is compared, so more detail may follow the status.
    EXPECT_EQ(failed.value.get<std::string>().rfind("the update server answered 500", 0), 0u) << failed.value;
    server_.status = 200;
    server_.manifest = {{"nothing", "useful"}};
    Reply unreadable = call("check");
    EXPECT_FALSE(unreadable.ok);
    EXPECT_EQ(unreadable.value, "the update server's reply cannot be read");
    // No check in this test succeeded, so no rid was ever handed out.
    Reply unknown = call("download", {{"rid", 4242}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value, "no update is known under rid 4242");
}

TEST_F(UpdaterCycle, IncompleteManifestsAreRefusedWithoutCrashing) {
    server_.status = 200;
    // The first four lack a required field or give the version as a number; the last is not an
    // object at all. Each has to end in the same text, since reading a missing or mistyped field
    // without a check would throw.
    const Json cases[] = {
        {{"version", "1.2.0"}, {"url", server_.base + "/package"}},
        {{"version", "1.2.0"}, {"signature", "c2ln"}},
        {{"version", 12}, {"url", server_.base + "/package"}, {"signature", "c2ln"}},
        {{"url", server_.base + "/package"}, {"signature", "c2ln"}},
        Json::array({"1.2.0"}),
    };
    for (const auto& manifest : cases) {
        server_.manifest = manifest;
        Reply reply = call("check");
        EXPECT_FALSE(reply.ok) << manifest;
        EXPECT_EQ(reply.value, "the update server's reply cannot be read") << manifest;
    }
    // A per-platform manifest without this machine's build offers nothing.
    server_.manifest = {{"version", "1.2.0"}, {"platforms", {{"plan9-mips", {{"url", "x"}, {"signature", "y"}}}}}};
    Reply none = call("check");
    EXPECT_TRUE(none.ok) << none.value;
    EXPECT_EQ(none.value, nullptr);
}

}  // namespace
