// The framework's pieces that need no window: page policy and hashes, asset
// lookup with the single-page fallback, permissions, URL scopes, managed state.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "shell/acl.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/config_thread.h"
#include "shell/render_policy.h"
#include "shell/releasing_stream.h"
#include "shell/scheme.h"
#include "shell/state.h"

namespace {

// Covers the pieces between a page and the program: serving bundled files under a content policy,
// splitting URIs, matching permissions and URL patterns, keeping managed objects, building the
// configuration on its own thread, finding a GPU render node and streaming a large body.
// AssetServerTest is the one fixture, because its bundle goes into GLib's process-wide resource
// registry and has to come out again after each test. The tests that end the program run that step
// in a child process and judge its exit status and error output.
TEST(PagePolicy, AppendsAssetAndPageHashesToScriptSrcOnly) {
    // The third member holds hashes that go on both pages; the fourth maps a page to hashes of its
    // own. Only /index.html has an entry there, so the two results below differ by exactly that
    // hash.
    shell::AssetManifest manifest{"/x", {"/index.html", "/docs/index.html"}, {"'sha256-A'", "'sha256-B'"},
                                  {{"/index.html", {"'sha256-INLINE'"}}}};
    const std::string base = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; img-src 'self'";
    // The hashes must land before the semicolon that ends script-src. Behind it they would belong
    // to no directive or to img-src, and the browser would not apply them to scripts.
    EXPECT_EQ(shell::page_policy(base, manifest, "/index.html"),
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-A' 'sha256-B' 'sha256-INLINE'; "
              "img-src 'self'");
    // A page without inline scripts gets the asset hashes only.
    EXPECT_EQ(shell::page_policy(base, manifest, "/docs/index.html"),
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-A' 'sha256-B'; img-src 'self'");
}

// The extension is matched without regard to case, as a.CSS shows, and it must sit in the last
// segment: the dot in /dir.v1/file belongs to the folder, so the file gets the general binary
// type.
TEST(ContentTypes, FollowTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},   {"/assets/a-1.js", "text/javascript"}, {"/assets/a.CSS", "text/css"},
        {"/favicon.svg", "image/svg+xml"}, {"/x.wasm", "application/wasm"},   {"/llms.txt", "text/plain"},
        {"/manifest.webmanifest", "application/manifest+json"}, {"/noext", "application/octet-stream"},
        {"/dir.v1/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(shell::content_type_for(path), type) << path;
}

// A tiny resource bundle registered at run time stands in for the embedded client.
class AssetServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        GError* error = nullptr;
        resource_ = g_resource_new_from_data(bundle(), &error);
        ASSERT_NE(resource_, nullptr) << (error ? error->message : "");
        // From here on, lookups by resource path find the bundle anywhere in the process, which is
        // how AssetServer reaches it without being given the GResource.
        g_resources_register(resource_);
    }
    // The registry holds a reference of its own, so both steps are needed: unregistering drops
    // that one and the unref drops the one from SetUp.
    void TearDown() override {
        g_resources_unregister(resource_);
        g_resource_unref(resource_);
    }

    // Builds a GResource bundle with two files through glib-compile-resources.
    static GBytes* bundle() {
        // g_mkdtemp writes the final name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char dir_template[] = "/tmp/qv-assets-XXXXXX";
        std::string dir = g_mkdtemp(dir_template);
        g_mkdir_with_parents((dir + "/assets").c_str(), 0700);
        g_file_set_contents((dir + "/index.html").c_str(), "<html>root</html>", -1, nullptr);
        g_file_set_contents((dir + "/assets/app-1.js").c_str(), "console.log(1)", -1, nullptr);
        g_mkdir_with_parents((dir + "/docs/sync").c_str(), 0700);
        g_file_set_contents((dir + "/docs/index.html").c_str(), "<html>docs</html>", -1, nullptr);
        g_file_set_contents((dir + "/docs/sync/index.html").c_str(), "<html>sync docs</html>", -1, nullptr);
        // The prefix and the file names together form the resource paths, for example
        // /t/assets/app-1.js. Both must agree with the root and the paths in manifest_.
        g_file_set_contents((dir + "/r.xml").c_str(),
                            "<gresources><gresource prefix=\"/t\"><file>index.html</file>"
                            "<file>assets/app-1.js</file><file>docs/index.html</file>"
                            "<file>docs/sync/index.html</file></gresource></gresources>",
                            -1, nullptr);
        // The sourcedir option lets the file names in the XML stay relative to the temporary
        // folder. The test needs the glib-compile-resources tool on the PATH.
        std::string cmd = "glib-compile-resources --sourcedir=" + dir + " --target=" + dir + "/r.gresource " + dir + "/r.xml";
        EXPECT_EQ(system(cmd.c_str()), 0);
        gchar* data = nullptr;
        gsize size = 0;
        g_file_get_contents((dir + "/r.gresource").c_str(), &data, &size, nullptr);
        // The GBytes takes over the buffer, so data must not be freed here.
        return g_bytes_new_take(data, size);
    }

    // Lists the same four files that bundle() packs; a file added to one has to be added to the
    // other.
    shell::AssetManifest manifest_{
        "/t", {"/assets/app-1.js", "/docs/index.html", "/docs/sync/index.html", "/index.html"}, {"'sha256-J'"}, {}};
    GResource* resource_ = nullptr;
};

// A folder's own index.html goes before the fallback, so /docs gives the docs page and not the
// root page. A dot in the last segment does not settle the matter: /w/abc/f/notes/a.md is a route
// and gets the root page, while /favicon.ico is a missing file and gets 404. The query plays no
// part in the choice.
TEST_F(AssetServerTest, ServesFilesAndFallsBackToIndexForRoutes) {
    shell::AssetServer server(manifest_, "script-src 'self'");
    struct Case {
        const char* path;
        int status;
        const char* body;
    } cases[] = {
        {"/", 200, "<html>root</html>"},
        {"/index.html", 200, "<html>root</html>"},
        {"/assets/app-1.js", 200, "console.log(1)"},
        {"/w/abc123", 200, "<html>root</html>"},          // a client-side route
        {"/w/abc123/settings?tab=x", 200, "<html>root</html>"},
        {"/assets/missing-2.js", 404, nullptr},          // a missing file is not a route
        {"/favicon.ico", 404, nullptr},
        {"/llms.txt", 404, nullptr},
        {"/docs/missing/index.html", 404, nullptr},
        // Routes whose last segment has a dot, or that end in "/", are routes.
        {"/w/abc/f/notes/a.md", 200, "<html>root</html>"},
        {"/w/abc/apps/my.app", 200, "<html>root</html>"},
        {"/w/abc/f/notes/a.md?line=3", 200, "<html>root</html>"},
        {"/w/abc/", 200, "<html>root</html>"},
        {"/w/abc/f/notes/", 200, "<html>root</html>"},
        // A folder's page, with or without the slash.
        {"/docs/", 200, "<html>docs</html>"},
        {"/docs", 200, "<html>docs</html>"},
        {"/docs/sync/", 200, "<html>sync docs</html>"},
        {"/docs/sync/index.html", 200, "<html>sync docs</html>"},
        {"/llms.txt.bak", 404, nullptr},
    };
    for (const auto& c : cases) {
        auto response = server.serve(c.path);
        EXPECT_EQ(response.status, c.status) << c.path;
        // The 404 cases have a null body, which means that only their status is compared.
        if (c.body) {
            EXPECT_EQ(response.body, c.body) << c.path;
        }
    }
    // A page carries a charset and the policy with the manifest's hash added; a script carries
    // neither, since the policy is set by the document that loads it.
    auto page = server.serve("/");
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    ASSERT_EQ(page.headers.size(), 1u);
    EXPECT_EQ(page.headers[0].first, "Content-Security-Policy");
    EXPECT_EQ(page.headers[0].second, "script-src 'self' 'sha256-J'");
    auto script = server.serve("/assets/app-1.js");
    EXPECT_EQ(script.content_type, "text/javascript");
    EXPECT_TRUE(script.headers.empty());
}

// The path loses its query and fragment, and a missing path becomes "/". The origin keeps the
// port, and a URI without a host, such as about:blank, has an empty one.
TEST(UriParts, PathAndOrigin) {
    EXPECT_EQ(shell::uri_path("quorvane://localhost/w/1?x=2#h"), "/w/1");
    EXPECT_EQ(shell::uri_path("quorvane://localhost"), "/");
    EXPECT_EQ(shell::uri_origin("quorvane://localhost/index.html"), "quorvane://localhost");
    EXPECT_EQ(shell::uri_origin("http://127.0.0.1:5/x"), "http://127.0.0.1:5");
    EXPECT_EQ(shell::uri_origin("about:blank"), "");
}

TEST(Permissions, EntryMustMatchCommandWindowAndLocalPage) {
    // With a single row in the table, each refusal below changes one part of the matching call, so
    // it shows that this part alone is enough to refuse.
    shell::Acl acl({{"plugin:dialog|open", "main", true, {}}});
    EXPECT_NE(acl.find("plugin:dialog|open", "main", true), nullptr);
    EXPECT_EQ(acl.find("plugin:dialog|save", "main", true), nullptr);
    EXPECT_EQ(acl.find("plugin:dialog|open", "other", true), nullptr);
    EXPECT_EQ(acl.find("plugin:dialog|open", "main", false), nullptr);
    EXPECT_EQ(shell::acl_refusal("plugin:dialog|save"), "Command plugin:dialog|save not allowed by ACL");
}

// "*." needs a label in front of the domain, so the bare domain does not match and takes a pattern
// of its own. The last two cases show that the allowed host must be the whole host, not the start
// of a longer one or a text in the query.
TEST(Permissions, UrlScopePatterns) {
    struct Case {
        const char* pattern;
        const char* url;
        bool match;
    } cases[] = {
        {"http://127.0.0.1:*/*", "http://127.0.0.1:51234/anything", true},
        {"http://localhost:*/*", "http://localhost:3000/api/x", true},
        {"http://localhost:*/*", "https://localhost:3000/api/x", false},
        {"https://*.quorvane.app/*", "https://api.quorvane.app/v1", true},
        {"https://*.quorvane.app/*", "https://quorvane.app/v1", false},
        {"https://quorvane.app/*", "https://quorvane.app/v1", true},
        {"https://quorvane.app/*", "https://quorvane.app.evil.test/v1", false},
        {"https://quorvane.app/*", "https://evil.test/?https://quorvane.app/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::url_matches(c.pattern, c.url), c.match) << c.pattern << " " << c.url;
}

// First and Second differ in type and in value, so a mix-up between the two would show as a wrong
// number.
struct First {
    int value = 1;
};
struct Second {
    int value = 2;
};

// The type is the key. Two calls of get give the same address, so callers share one object and not
// copies, and try_get answers null for a type that was never added.
TEST(ManagedState, OneInstancePerTypeAndDuplicatesStopTheProgram) {
    shell::StateStore store;
    store.manage(std::make_shared<First>());
    store.manage(std::make_shared<Second>());
    EXPECT_EQ(store.get<First>().value, 1);
    EXPECT_EQ(&store.get<First>(), &store.get<First>());
    EXPECT_EQ(store.try_get<int>(), nullptr);
    // EXPECT_EXIT runs the statement in a child process, so the exit with status 101 does not end
    // the test run.
    EXPECT_EXIT(store.manage(std::make_shared<First>()), ::testing::ExitedWithCode(101), "already managed");
}

TEST(ConfigurationThread, ReturnsTheBuiltValue) {
    auto context = shell::build_context_on_thread([] {
        shell::Context c;
        c.window.title = "Built";
        return c;
    });
    EXPECT_EQ(context.window.title, "Built");
}

TEST(ConfigurationThread, RunsOnALargeStack) {
    // A frame far beyond the default thread stack's guard would crash on a small stack.
    auto context = shell::build_context_on_thread([] {
        // volatile keeps the compiler from dropping the array, and writing the first and last byte
        // touches both ends of the 6 MiB. That fits into a stack of 8 MiB, the size named in the
        // error text of the next test.
        volatile char big[6 * 1024 * 1024];
        big[0] = 'x';
        big[sizeof big - 1] = 'y';
        shell::Context c;
        c.window.title = std::string(1, big[0]) + big[sizeof big - 1];
        return c;
    });
    EXPECT_EQ(context.window.title, "xy");
}

TEST(ConfigurationThread, FailuresEndWithStatus101AndOneLine) {
    // The return type is spelled out because a lambda that only throws would be deduced as void.
    // The anchors in the pattern make this line the whole of the error output.
    EXPECT_EXIT(shell::build_context_on_thread([]() -> shell::Context { throw std::runtime_error("boom"); }),
                ::testing::ExitedWithCode(101),
                "^creating the generated application context panicked: boom\n$");
    // A stack size the system refuses is a thread that cannot be started.
    EXPECT_EXIT(shell::build_context_on_thread([] { return shell::Context{}; }, 1), ::testing::ExitedWithCode(101),
                "^unable to create thread with 8MiB stack\n$");
}

}  // namespace

namespace {

// The folder is a parameter, so a temporary one can take the place of the device folder. The nodes
// are empty plain files, which shows that the name decides and no device is opened. A missing
// folder and an empty one both answer false.
TEST(RenderPolicy, AGpuRenderNodeIsOneNamedRenderD) {
    char pattern[] = "/tmp/qv-dri-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    EXPECT_FALSE(shell::has_gpu_render_node(dir + "/missing"));
    EXPECT_FALSE(shell::has_gpu_render_node(dir));
    // A display controller node alone renders nothing.
    const std::string card = dir + "/card0";
    g_file_set_contents(card.c_str(), "", 0, nullptr);
    EXPECT_FALSE(shell::has_gpu_render_node(dir));
    const std::string render = dir + "/renderD128";
    g_file_set_contents(render.c_str(), "", 0, nullptr);
    EXPECT_TRUE(shell::has_gpu_render_node(dir));
    // g_rmdir removes only an empty folder, so the files have to go first.
    g_remove(render.c_str());
    g_remove(card.c_str());
    g_rmdir(dir.c_str());
}

}  // namespace

namespace {

// Reads a 20 MiB body in pieces of at most 64 KiB and follows how much memory the stream has given
// back on the way.
TEST(ReleasingStream, ReadsTheBodyWholeAndGivesBackWhatWasRead) {
    std::string body(20u << 20, '\0');
    // The shifted part adds one every 2048 bytes, so neighbouring blocks differ: byte 0 is 0, byte
    // 2048 is 1 and byte 4096 is 2. The pattern repeats only after 512 KiB, so a block that is
    // swapped, skipped or zeroed shows in the comparison.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 + (i >> 11));
    // Copied before the move below, because the stream takes the body over.
    const std::string expected = body;
    GInputStream* stream = shell::releasing_input_stream(std::move(body));
    std::string read;
    char buffer[65536];
    for (;;) {
        const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        ASSERT_GE(n, 0);
        if (n == 0) break;
        read.append(buffer, static_cast<std::size_t>(n));
        // Memory is given back only behind what was read.
        EXPECT_LE(shell::releasing_input_stream_released(stream), read.size());
    }
    EXPECT_EQ(read, expected);
    // Up to 4 MiB may still be held at the end, so of 20 MiB at least 16 MiB must have been given
    // back.
    EXPECT_GE(shell::releasing_input_stream_released(stream), expected.size() - (4u << 20));
    EXPECT_TRUE(g_input_stream_close(stream, nullptr, nullptr));
    // A closed stream answers -1, an error; 0 would look like the normal end of the body.
    EXPECT_EQ(g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr), -1);  // closed
    g_object_unref(stream);
}

}  // namespace
