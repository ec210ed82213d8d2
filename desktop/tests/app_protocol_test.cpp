#include "app_protocol.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "app_test_support.h"

namespace fs = std::filesystem;

namespace {

// Both constants are turned into std::string so that kTag can be joined to literals with + when
// expected pages are built.
const std::string kDefaultCsp(kDefaultAppCsp);
const std::string kTag(kRuntimeTag);

// The three bodies differ from one another, so a module served under the wrong name shows up as a
// body mismatch.
AppBuiltins fixture_builtins() {
    return {"/* runtime fixture */", "/* yjs facade fixture */", "/* awareness facade fixture */"};
}

// GoogleTest builds a new fixture object for each test, so nothing registered or written in one
// test reaches the next.
class app_scheme : public ::testing::Test {
protected:
    // The version folder of `app`@`version` in workspace `ws`.
    fs::path code(const TempDir& ws, const std::string& app = "notes",
                  const std::string& version = "v1") const {
        // Builds the path without touching the disk: with the defaults it is
        // `_qvApps/notes/code/v1` below the workspace. Tests may therefore use it for folders that
        // are missing, or that they are about to replace with a link.
        return ws.path() / "_qvApps" / app / "code" / version;
    }

    // Every fixture request goes through here with the shared registry and no locking of its own,
    // so threaded tests depend on serve_app_request and the registration calls to synchronise
    // between themselves.
    shell::SchemeResponse get(const std::string& uri) {
        return serve_app_request(registry, shell::SchemeRequest{uri, "GET"}, builtins);
    }

    // A refusal must look the same whatever its cause: no headers, not even a policy, no content
    // type and a fixed body. `what` names the failing row when many URIs run in one loop.
    void expect_not_found(const shell::SchemeResponse& r, const std::string& what) {
        EXPECT_EQ(r.status, 404) << what;
        EXPECT_TRUE(r.headers.empty()) << what;
        EXPECT_TRUE(r.content_type.empty()) << what;
        EXPECT_EQ(r.body, "Not found") << what;
    }

    static std::string csp_of(const shell::SchemeResponse& r) {
        for (const auto& [name, value] : r.headers)
            if (name == "Content-Security-Policy") return value;
        return "<none>";
    }

    AppRegistry registry;
    AppBuiltins builtins = fixture_builtins();
    TempDir ws;
};

TEST_F(app_scheme, PathsAreTakenLiterallyAndStayInTheVersionFolder) {
    const std::string page = "<html><head><title>n</title></head><body>hi</body></html>";
    // The start page as it must arrive: the runtime tag stands directly before `</head>` and the
    // rest of the page is unchanged.
    const std::string injected =
        "<html><head><title>n</title>" + kTag + "</head><body>hi</body></html>";
    write_file(code(ws) / "index.html", page);
    write_file(code(ws) / "app.js", "console.log(1)");
    write_file(code(ws) / "sub" / "index.html", page);
    write_file(code(ws) / "sub" / "deep" / "style.css", "body{}");
    // These two names test percent signs from both sides. `a%20b.txt` really contains a percent
    // sign and is found only if the path is not decoded; `has space.txt` would be found only if it
    // were, so `has%20space.txt` must answer 404.
    write_file(code(ws) / "has space.txt", "blank");
    write_file(code(ws) / "a%20b.txt", "percent");
    write_file(code(ws) / "100%.txt", "hundred");
    // This file exists two levels above `v1`, just where `/../../installed.json` points. The 404
    // for that URI therefore shows that the dot segments are refused, not that the file is
    // missing.
    write_file(ws.path() / "_qvApps" / "notes" / "installed.json", "{}");
    write_file(ws.path() / "secret.txt", "secret");
    register_app_entry(registry, "notes", {ws.str(), "notes", "v1", std::nullopt});

    struct Case {
        std::string uri;
        int status;
        std::string body;
        std::string type;
    };
    const std::string html = "text/html; charset=utf-8";
    // Doubled slashes and single dots are tolerated, but a `..` segment is refused even where it
    // would land inside, as in `sub/../app.js`. Dots in the query do not count, user and port are
    // dropped from the host, and host names are case-sensitive. `//index.html` still counts as the
    // start page, while `/./index.html` gets the file without the tag. A folder other than the
    // root does not fall back to its index.html.
    const std::vector<Case> cases = {
        {"qvapp://notes", 200, injected, html},
        {"qvapp://notes/", 200, injected, html},
        {"qvapp://notes//index.html", 200, injected, html},
        {"qvapp://notes/index.html?v=2&x=/../", 200, injected, html},
        {"qvapp://notes/?x=1", 200, injected, html},
        {"qvapp://notes/app.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},
        {"qvapp://notes/./app.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},
        {"qvapp://notes/app.js#top", 200, "console.log(1)", "text/javascript; charset=utf-8"},
        {"qvapp://user@notes:8080/app.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},
        // Only the start page gets the runtime.
        {"qvapp://notes/./index.html", 200, page, html},
        {"qvapp://notes/sub/index.html", 200, page, html},
        {"qvapp://notes/sub//deep/./style.css", 200, "body{}", "text/css; charset=utf-8"},
        {"qvapp://notes/a%20b.txt", 200, "percent", "application/octet-stream"},
        {"qvapp://notes/100%.txt", 200, "hundred", "application/octet-stream"},
        {"qvapp://notes/has%20space.txt", 404, "", ""},
        {"qvapp://notes/../notes/code/v1/app.js", 404, "", ""},
        {"qvapp://notes/sub/../app.js", 404, "", ""},
        {"qvapp://notes/../../installed.json", 404, "", ""},
        {"qvapp://notes/%2e%2e/%2e%2e/installed.json", 404, "", ""},
        {"qvapp://notes/sub/", 404, "", ""},
        {"qvapp://notes/sub", 404, "", ""},
        {"qvapp://notes/missing.js", 404, "", ""},
        {"qvapp://Notes/app.js", 404, "", ""},
        {"qvapp://other/app.js", 404, "", ""},
        {"qvapp:///app.js", 404, "", ""},
    };
    for (const Case& c : cases) {
        const auto r = get(c.uri);
        // Rows with 404 leave body and type empty because expect_not_found checks the fixed
        // refusal instead.
        if (c.status == 404) {
            expect_not_found(r, c.uri);
            continue;
        }
        EXPECT_EQ(r.status, 200) << c.uri;
        EXPECT_EQ(r.body, c.body) << c.uri;
        EXPECT_EQ(r.content_type, c.type) << c.uri;
        // Exactly one header may be sent. ASSERT ends the test here, so the policy check below
        // runs only when that header is the sole one.
        ASSERT_EQ(r.headers.size(), 1u) << c.uri;
        EXPECT_EQ(csp_of(r), kDefaultCsp) << c.uri;
    }
}

// The type is chosen from the text after the last dot, compared with case. `bundle.min.js` is
// therefore JavaScript, `archive.tar.gz` is looked up as `gz` and falls to the generic type, and
// the dot in the folder name of `lib.v2/README` does not give the file an extension.
TEST_F(app_scheme, ContentTypeFollowsTheLastDotOfThePath) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"a.js", "text/javascript; charset=utf-8"},
        {"a.mjs", "text/javascript; charset=utf-8"},
        {"a.css", "text/css; charset=utf-8"},
        {"a.html", "text/html; charset=utf-8"},
        {"a.json", "application/json; charset=utf-8"},
        {"a.svg", "image/svg+xml"},
        {"a.png", "image/png"},
        {"a.jpg", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"a.ico", "image/x-icon"},
        {"a.woff", "font/woff"},
        {"a.woff2", "font/woff2"},
        {"a.ttf", "font/ttf"},
        {"a.wasm", "application/wasm"},
        {"a.PNG", "application/octet-stream"},
        {"a.Js", "application/octet-stream"},
        {"a.txt", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {"lib.v2/README", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
        {"bundle.min.js", "text/javascript; charset=utf-8"},
        {"a.", "application/octet-stream"},
    };
    for (const auto& [path, type] : table) EXPECT_EQ(app_content_type(path), type) << path;

    // And served that way, bytes untouched.
    const std::string png("\x89PNG\r\n\x1a\n\xff\x00\xfe", 11);
    // The sample holds a NUL and bytes that are not valid UTF-8, and is built with its length of
    // 11 given, so any text handling on the way would alter or shorten it. Both names get the same
    // bytes, which leaves the type as the only difference.
    write_file(code(ws) / "logo.png", png);
    write_file(code(ws) / "LOGO.PNG", png);
    register_app_entry(registry, "notes", {ws.str(), "notes", "v1", std::nullopt});
    const auto lower = get("qvapp://notes/logo.png");
    EXPECT_EQ(lower.content_type, "image/png");
    EXPECT_EQ(lower.body, png);
    const auto upper = get("qvapp://notes/LOGO.PNG");
    EXPECT_EQ(upper.content_type, "application/octet-stream");
    EXPECT_EQ(upper.body, png);
}

// The closing tag is matched without regard to case and the runtime tag goes before the first
// match, or at the very front when there is none. `</head >` with a space is not a match, and an
// empty page becomes just the tag. A page that already contains the runtime path comes back
// unchanged.
TEST(app_inject_runtime, PutsTheTagBeforeTheFirstClosingHead) {
    // These two characters change length when lower-cased, so an offset found in a lower-cased
    // copy would not fit the original. With two Kelvin signs after `<head>`, the closing tag is at
    // byte 12 in the page but at 8 in the copy, and inserting at 8 would split the first sign.
    const std::string kelvin = "\xE2\x84\xAA";  // lower-cases to one byte
    // This one shifts the other way, from two bytes to three, so an offset taken from the copy
    // would lie one byte too far and fall inside `</head>`.
    const std::string dotted_i = "\xC4\xB0";    // lower-cases to three bytes
    const std::vector<std::pair<std::string, std::string>> table = {
        {"<head></head><body></body>", "<head>" + kTag + "</head><body></body>"},
        {"<HEAD><TITLE>x</TITLE></HEAD>", "<HEAD><TITLE>x</TITLE>" + kTag + "</HEAD>"},
        {"<head></HeAd>", "<head>" + kTag + "</HeAd>"},
        {"<head><script src=a.js></script></head></head>",
         "<head><script src=a.js></script>" + kTag + "</head></head>"},
        {"<body>no head here</body>", kTag + "<body>no head here</body>"},
        {"", kTag},
        {"<head></head ><p>", kTag + "<head></head ><p>"},
        {"<head>" + kelvin + kelvin + "</head>x", "<head>" + kelvin + kelvin + kTag + "</head>x"},
        {"<head><title>" + dotted_i + "stanbul</title></head>",
         "<head><title>" + dotted_i + "stanbul</title>" + kTag + "</head>"},
        // Already loads the runtime (even only in a comment): left alone.
        {"<head><!-- /__qv/runtime.js --></head>", "<head><!-- /__qv/runtime.js --></head>"},
        {"<head><script src=\"/__qv/runtime.js\"></script></head>",
         "<head><script src=\"/__qv/runtime.js\"></script></head>"},
        // Case matters for the runtime check.
        {"<head>/__QV/RUNTIME.JS</head>", "<head>/__QV/RUNTIME.JS" + kTag + "</head>"},
    };
    for (const auto& [in, out] : table) EXPECT_EQ(inject_runtime(in), out) << in;
}

TEST_F(app_scheme, StartPageWithInvalidUtf8IsRepairedOtherFilesAreNot) {
    // 0xFF can never occur in UTF-8, and 0xC3 opens a two-byte sequence that the following `<`
    // does not complete.
    const std::string bytes = "<head>\xFF\xC3</head>";
    write_file(code(ws) / "index.html", bytes);
    write_file(code(ws) / "raw.html", bytes);
    register_app_entry(registry, "notes", {ws.str(), "notes", "v1", std::nullopt});

    // Each bad byte becomes one U+FFFD, which is EF BF BD. The `<` after 0xC3 must survive the
    // repair, or `</head>` would no longer be found and the tag would move to the front.
    EXPECT_EQ(get("qvapp://notes/").body, "<head>\xEF\xBF\xBD\xEF\xBF\xBD" + kTag + "</head>");
    const auto raw = get("qvapp://notes/raw.html");
    // The same bytes under another name come back unrepaired and without the tag, although the
    // type is also HTML.
    EXPECT_EQ(raw.body, bytes);
    EXPECT_EQ(raw.content_type, "text/html; charset=utf-8");
}

TEST_F(app_scheme, BuiltInModulesAnswerUnderEveryHostWithTheDefaultPolicy) {
    // A policy that differs from the default lets the test tell which of the two a response
    // carries under the same host.
    const std::string own = "default-src 'self'; connect-src 'self' https://api.example.com";
    write_file(code(ws) / "app.js", "app");
    register_app_entry(registry, "notes", {ws.str(), "notes", "v1", own});

    struct Case {
        std::string uri;
        std::string_view body;
    };
    // The module is chosen by path alone, so an unknown host and a URI with no host at all get it
    // too. A query and a doubled leading slash do not hinder the match. The `notes` rows must
    // carry the default policy although that host registered its own.
    const std::vector<Case> cases = {
        {"qvapp://never-registered/__qv/runtime.js", builtins.runtime_js},
        {"qvapp://never-registered/__qv/yjs.js", builtins.yjs_js},
        {"qvapp://never-registered/__qv/y-protocols-awareness.js", builtins.awareness_js},
        {"qvapp://notes/__qv/yjs.js", builtins.yjs_js},
        {"qvapp://notes//__qv/runtime.js?cache=1", builtins.runtime_js},
        {"qvapp:/__qv/runtime.js", builtins.runtime_js},
        {"qvapp://notes/__qv/runtime.js", builtins.runtime_js},
    };
    for (const Case& c : cases) {
        const auto r = get(c.uri);
        EXPECT_EQ(r.status, 200) << c.uri;
        EXPECT_EQ(r.body, c.body) << c.uri;
        EXPECT_EQ(r.content_type, "text/javascript; charset=utf-8") << c.uri;
        ASSERT_EQ(r.headers.size(), 1u) << c.uri;
        EXPECT_EQ(csp_of(r), kDefaultCsp) << c.uri;
    }

    // The app's own files carry its own policy.
    EXPECT_EQ(csp_of(get("qvapp://notes/app.js")), own);
    // Other names under __qv are ordinary paths.
    expect_not_found(get("qvapp://never-registered/__qv/other.js"), "other built-in");
    // Built-in names must match to the last character: a trailing slash or a leading `/./` turns
    // the request into an ordinary path, and this host has no files to offer.
    expect_not_found(get("qvapp://never-registered/__qv/runtime.js/"), "trailing slash");
    expect_not_found(get("qvapp://never-registered/./__qv/runtime.js"), "dot segment");
}

TEST_F(app_scheme, ReRegistrationSwitchesFoldersAtOnce) {
    TempDir other;
    write_file(code(ws) / "data.json", "from A");
    write_file(code(other) / "data.json", "from B");
    // A second version of the same app, so that a later step can change the version while
    // workspace and app stay the same.
    write_file(code(other, "notes", "draft") / "data.json", "draft of B");

    register_app_entry(registry, "notes", {ws.str(), "notes", "v1", std::nullopt});
    EXPECT_EQ(get("qvapp://notes/data.json").body, "from A");

    // Registering a host again replaces its folder and policy together. Success is reported as ok
    // with a null value.
    const auto outcome = qv_register_app(registry, "notes", other.str(), "notes", "v1", "img-src 'self'");
    EXPECT_TRUE(outcome.ok);
    EXPECT_TRUE(outcome.value.is_null());
    auto r = get("qvapp://notes/data.json");
    EXPECT_EQ(r.body, "from B");
    EXPECT_EQ(csp_of(r), "img-src 'self'");

    // Leaving the policy out brings back the default; the `img-src` policy from the registration
    // before must not linger.
    EXPECT_TRUE(qv_register_app(registry, "notes", other.str(), "notes", "draft", std::nullopt).ok);
    r = get("qvapp://notes/data.json");
    EXPECT_EQ(r.body, "draft of B");
    EXPECT_EQ(csp_of(r), kDefaultCsp);
    // Three registrations under one host leave a single entry, since each replaces the one before.
    EXPECT_EQ(registry.apps.size(), 1u);
}

// The host is only a lookup key, while the app name picks the folder. An app's folder name does
// not work as a host unless it was registered as one.
TEST_F(app_scheme, HostAndAppNameAreSeparate) {
    write_file(code(ws, "real-app") / "app.js", "real");
    register_app_entry(registry, "alias", {ws.str(), "real-app", "v1", std::nullopt});
    EXPECT_EQ(get("qvapp://alias/app.js").body, "real");
    expect_not_found(get("qvapp://real-app/app.js"), "unregistered host");
}

TEST_F(app_scheme, EntriesWithUnusableAppOrVersionAnswerNotFound) {
    write_file(code(ws) / "index.html", "<head></head>");
    // The versions `v1/..`, `.` and an empty one would all lead to the `code` folder, so it gets a
    // start page that would be served if such a version were simply joined to the path.
    write_file(ws.path() / "_qvApps" / "notes" / "code" / "index.html", "one level up");
    write_file(ws.path() / "_qvApps" / "index.html", "two levels up");
    // The length of 4 keeps the NUL and the `x` after it. Cut at the NUL, the version would read
    // `v1`, which exists and would be served.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"notes", "v1/.."}, {"notes", ".."}, {"notes", "."}, {"notes", ""},
        {"notes", std::string("v1\0x", 4)}, {"..", "v1"}, {"", "v1"}, {"notes/code/v1", "v1"},
    };
    for (const auto& [app, version] : entries) {
        register_app_entry(registry, "bad", {ws.str(), app, version, std::nullopt});
        for (const char* uri : {"qvapp://bad/", "qvapp://bad/index.html", "qvapp://bad/x.js"})
            expect_not_found(get(uri), app + "@" + version + " " + uri);
    }
    // A usable entry under the same host now answers 200, which shows that the refusals above came
    // from the app and version names and not from the host.
    register_app_entry(registry, "bad", {ws.str(), "notes", "v1", std::nullopt});
    EXPECT_EQ(get("qvapp://bad/").status, 200);
}

TEST_F(app_scheme, SymbolicLinksMustResolveInsideTheVersionFolder) {
    TempDir outside;
    write_file(outside.path() / "secret.txt", "secret");
    write_file(ws.path() / "workspace-note.md", "note");
    write_file(code(ws) / "app.js", "app");
    write_file(code(ws) / "lib" / "util.js", "util");
    fs::create_symlink(outside.path() / "secret.txt", code(ws) / "leak.txt");
    fs::create_symlink(outside.path(), code(ws) / "outdir");
    // Four steps up from `v1` lead through `code`, `notes` and `_qvApps` to the workspace folder.
    // The target is thus inside the workspace but outside the version folder, which must still be
    // refused.
    fs::create_symlink("../../../../workspace-note.md", code(ws) / "up.md");
    fs::create_symlink("/etc/passwd", code(ws) / "passwd.txt");
    fs::create_symlink("app.js", code(ws) / "alias.js");
    fs::create_symlink("lib", code(ws) / "libs");
    fs::create_symlink("missing.js", code(ws) / "dangling.js");
    // Opening a pipe for reading normally blocks until a writer appears, so the request has to be
    // refused without waiting or the test would hang. ASSERT is used because without the pipe the
    // 404 would only show a missing file.
    ASSERT_EQ(::mkfifo((code(ws) / "pipe.js").c_str(), 0600), 0);
    register_app_entry(registry, "notes", {ws.str(), "notes", "v1", std::nullopt});

    for (const char* uri : {"qvapp://notes/leak.txt", "qvapp://notes/outdir/secret.txt",
                            "qvapp://notes/up.md", "qvapp://notes/passwd.txt",
                            "qvapp://notes/dangling.js", "qvapp://notes/pipe.js"})
        expect_not_found(get(uri), uri);

    // Links to a file or a folder within the version folder are followed as usual, so links are
    // judged by where they lead and not refused as such.
    EXPECT_EQ(get("qvapp://notes/alias.js").body, "app");
    EXPECT_EQ(get("qvapp://notes/libs/util.js").body, "util");
}

// The version folder, `_qvApps` or the app's folder may be links, but what
// is served must lie inside the workspace folder as well as the version
// folder, judged where the files really are.
TEST_F(app_scheme, FoldersOnTheWayMayBeLinksOnlyWhenTheyStayInTheWorkspace) {
    TempDir outside;
    const fs::path theirs = outside.path() / "_qvApps" / "notes" / "code" / "v1";
    write_file(theirs / "app.js", "outside");
    write_file(ws.path() / "shared" / "v1" / "app.js", "inside");
    // The host is registered once, before any of the links exist, so every request below has to
    // resolve the folders afresh.
    register_app_entry(registry, "notes", {ws.str(), "notes", "v1", std::nullopt});

    struct Case {
        fs::path link;     // below the workspace
        fs::path target;
        std::string body;  // "" for not found
    };
    // A relative target counts from the folder that holds the link: from `code`, three steps up
    // reach the workspace, and `shared/v1` lies in it. The last two rows name the same folder,
    // once relative and once absolute.
    const std::vector<Case> cases = {
        {"_qvApps/notes/code/v1", theirs, ""},
        {"_qvApps/notes", outside.path() / "_qvApps" / "notes", ""},
        {"_qvApps", outside.path() / "_qvApps", ""},
        {"_qvApps/notes/code/v1", "../../../shared/v1", "inside"},
        {"_qvApps/notes/code/v1", ws.path() / "shared" / "v1", "inside"},
    };
    for (const Case& c : cases) {
        // remove_all deletes a link itself and does not follow it, so the folders the links point
        // to survive for the next row. The parents are then made again as real folders, leaving
        // one link on the way.
        fs::remove_all(ws.path() / "_qvApps");
        fs::create_directories((ws.path() / c.link).parent_path());
        fs::create_directory_symlink(c.target, ws.path() / c.link);
        const auto r = get("qvapp://notes/app.js");
        if (c.body.empty()) {
            expect_not_found(r, c.link.string() + " -> " + c.target.string());
        } else {
            EXPECT_EQ(r.status, 200) << c.target;
            EXPECT_EQ(r.body, c.body) << c.target;
        }
    }

    // The workspace folder itself may be named through a link.
    fs::remove_all(ws.path() / "_qvApps");
    write_file(code(ws) / "app.js", "via link");
    TempDir names;
    // The served file resolves to its real place, which does not begin with the linked name. The
    // workspace folder has to be resolved as well before the two are compared.
    fs::create_directory_symlink(ws.path(), names.path() / "ws");
    register_app_entry(registry, "notes", {(names.path() / "ws").string(), "notes", "v1", std::nullopt});
    EXPECT_EQ(get("qvapp://notes/app.js").body, "via link");
}

// A registration is never held up by a file being read: while one large
// file is served, registrations keep completing.
TEST_F(app_scheme, RegistrationsDoNotWaitForAFileBeingRead) {
    const fs::path big = code(ws) / "big.wasm";
    fs::create_directories(big.parent_path());
    {
        std::ofstream out(big, std::ios::binary);
        // Seeking to 64 MiB and writing one byte gives a file of 67,108,865 bytes whose gap reads
        // as zeros, without writing them all from here. The inner block closes the stream before
        // the file is served.
        out.seekp(64 << 20);
        out.put('x');
    }
    register_app_entry(registry, "notes", {ws.str(), "notes", "v1", std::nullopt});

    using Clock = std::chrono::steady_clock;
    // `serving` holds the registrar back until the main thread is about to send the request, and
    // `done` ends its loop.
    std::atomic<bool> serving{false}, done{false};
    // Only the registrar appends to this list, and it is read after the join, so it needs no lock.
    std::vector<Clock::time_point> registered;
    std::thread registrar([&] {
        while (!serving) std::this_thread::yield();
        while (!done) {
            // Another host is used so that the `notes` entry stays as it is, while the same
            // registry is still being changed.
            register_app_entry(registry, "other", {ws.str(), "other", "v1", std::nullopt});
            registered.push_back(Clock::now());
        }
    });
    serving = true;
    const auto start = Clock::now();
    const auto r = get("qvapp://notes/big.wasm");
    const auto end = Clock::now();
    // `done` must be set before the join, or the registrar would never stop. The join in turn
    // comes before the ASSERT lines, because returning from the test with a thread still joinable
    // would end the whole program.
    done = true;
    registrar.join();
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.body.size(), (64u << 20) + 1);
    // Under a lock held for the read, every registration would finish at its
    // start or its end; none in the middle half.
    const auto quarter = (end - start) / 4;
    // If serving took 40 ms, only registrations finished later than 10 ms and earlier than 30 ms
    // after the start count. One of them is enough.
    const bool during = std::any_of(registered.begin(), registered.end(), [&](Clock::time_point t) {
        return t > start + quarter && t < end - quarter;
    });
    EXPECT_TRUE(during) << registered.size() << " registrations";
}

TEST_F(app_scheme, UnreadableFilesAnswerNotFound) {
    write_file(code(ws) / "locked.js", "x");
    write_file(code(ws) / "open.js", "open");
    give_to_unprivileged(ws.path());
    // Permission bits do not stop a reader running as root, so the requests below go through
    // as_unprivileged. `open.js` in the same folder is the control: its 200 shows that the refusal
    // comes from the file's mode and not from access to the folder.
    fs::permissions(code(ws) / "locked.js", fs::perms::none);
    register_app_entry(registry, "notes", {ws.str(), "notes", "v1", std::nullopt});
    const std::string got = as_unprivileged([&] {
        return std::to_string(get("qvapp://notes/locked.js").status) + " " +
               std::to_string(get("qvapp://notes/open.js").status);
    });
    EXPECT_EQ(got, "404 200");
}

TEST_F(app_scheme, PoliciesThatAreNotHeaderValuesAreNeverSent) {
    write_file(code(ws) / "app.js", "app");
    // Line breaks, NUL, other control characters, DEL and non-ASCII bytes each rule a policy out.
    // The NUL row gives its length of 21, since otherwise the text would end at the NUL and be an
    // acceptable policy.
    const std::vector<std::string> bad = {
        "default-src 'self'\r\nX-Injected: 1",
        "default-src 'self'\nscript-src *",
        "default-src 'self'\r",
        std::string("default-src 'self'\0 *", 21),
        "img-src https://caf\xC3\xA9.example",
        "default-src \x7F",
        "default-src \x01",
    };
    for (const std::string& csp : bad) {
        register_app_entry(registry, "notes", {ws.str(), "notes", "v1", csp});
        const auto r = get("qvapp://notes/app.js");
        // A policy that cannot be sent does not fail the request: the file is served with the
        // default in its place.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(csp_of(r), kDefaultCsp) << testing::PrintToString(csp);
        EXPECT_FALSE(is_sendable_header_value(csp)) << testing::PrintToString(csp);
    }
    // A tab is the one control character that may stay in a policy, and the value is sent
    // unchanged.
    const std::string tabbed = "default-src 'self';\tconnect-src https://x.example:8443";
    register_app_entry(registry, "notes", {ws.str(), "notes", "v1", tabbed});
    EXPECT_EQ(csp_of(get("qvapp://notes/app.js")), tabbed);
}

TEST(app_request_target_of, SplitsHostAndPath) {
    struct Case {
        std::string uri, host, path;
    };
    // The path defaults to `/`, and query and fragment are cut off, even when the query holds a
    // slash. For `[::1]:80` the port begins after the closing bracket, not at the first colon.
    // Nothing is decoded or lower-cased: `%2F` stays as it is and `My-App` keeps its capitals.
    const std::vector<Case> cases = {
        {"qvapp://notes/", "notes", "/"},
        {"qvapp://notes", "notes", "/"},
        {"qvapp://notes?x=1", "notes", "/"},
        {"qvapp://notes/a/b.js?x=/y#z", "notes", "/a/b.js"},
        {"qvapp://u:p@notes:99/a", "notes", "/a"},
        {"qvapp://[::1]:80/a", "[::1]", "/a"},
        {"qvapp:///a", "", "/a"},
        {"qvapp:/a/b", "", "/a/b"},
        {"qvapp://notes/a%2Fb", "notes", "/a%2Fb"},
        {"qvapp://My-App/x", "My-App", "/x"},
    };
    for (const Case& c : cases) {
        const auto t = app_request_target(c.uri);
        EXPECT_EQ(t.host, c.host) << c.uri;
        EXPECT_EQ(t.path, c.path) << c.uri;
    }
}

TEST_F(app_scheme, ARequestSeesOneRegistrationWholeWhileHostsAreReRegistered) {
    TempDir other;
    write_file(code(ws) / "index.html", "A");
    write_file(code(other) / "index.html", "B");
    // An entry must exist before the readers start, because a request without one would get a 404,
    // which matches neither pair and would count as mixed.
    register_app_entry(registry, "notes", {ws.str(), "notes", "v1", "policy-A"});

    std::atomic<bool> mixed{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const auto r = get("qvapp://notes/");
                // The pages have no `</head>`, so the tag stands in front of them. Body and policy
                // must come from the same registration; "A" sent with `policy-B` matches neither
                // line and sets the flag.
                const bool a = r.body == kTag + "A" && csp_of(r) == "policy-A";
                const bool b = r.body == kTag + "B" && csp_of(r) == "policy-B";
                if (!a && !b) mixed = true;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        // Even rounds choose B and the starting entry is A, so every call really changes both
        // folder and policy.
        const bool to_b = i % 2 == 0;
        qv_register_app(registry, "notes", to_b ? other.str() : ws.str(), "notes", "v1",
                        to_b ? "policy-B" : "policy-A");
    }
    // The readers use the registry, the flag and the folders by reference, so they must finish
    // before the flag is judged and these go out of scope.
    for (auto& t : readers) t.join();
    EXPECT_FALSE(mixed);
}

}  // namespace
