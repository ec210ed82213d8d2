/*
 * Checks how launcher bundles are listed, removed and refused, using real folders under a
 * temporary home. The helpers write a bundle's Info.plist and launcher script below
 * Applications/Quorvane Apps; a test then passes a HomeDir naming that home to the listing or
 * removing call and compares both the reply and what is left on disk. Listing goes by the folder's
 * name and its plist text, while removal also follows links to see where a path ends. Creating a
 * launcher is only checked for its refusal.
 */
#include "app_stub.h"

#include <unistd.h>

#include "app_test_support.h"

namespace fs = std::filesystem;

namespace {

// With marker false the bundle identifier is left out, which gives a well-formed plist that lacks
// the text launchers are recognised by. The body goes in as it is, so callers write their own XML
// escapes.
std::string plist(const std::string& body, bool marker = true) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n") +
           (marker ? "<key>CFBundleIdentifier</key><string>org.quorvane.applauncher.x</string>\n" : "") +
           body + "</dict></plist>\n";
}

// The default URL already names ws1 and notes. A caller that changes ws or app has to pass a
// matching url too, since nothing here derives one from the other.
std::string launcher_plist(const std::string& label, const std::string& url = "qv://w/ws1/app/notes",
                           const std::string& ws = "ws1", const std::string& app = "notes") {
    return plist("<key>CFBundleName</key><string>" + label + "</string>\n<key>QVUrl</key><string>" + url +
                 "</string>\n<key>QVWorkspaceId</key><string>" + ws +
                 "</string>\n<key>QVAppName</key><string>" + app + "</string>\n");
}

// gtest builds a new fixture for each test, so each one starts with its own empty home. The
// launcher folder does not exist until a test first writes into it, and the first test below
// depends on that.
class app_stub_launchers : public ::testing::Test {
protected:
    fs::path folder() const { return home.path() / "Applications" / "Quorvane Apps"; }
    // The second member is the reason given when there is no path; here the path is set, so it
    // stays blank.
    HomeDir home_dir() const { return {home.str(), {}}; }

    fs::path make_bundle(const fs::path& at, const std::string& info) {
        write_file(at / "Contents" / "Info.plist", info);
        write_file(at / "Contents" / "MacOS" / "launcher", "#!/bin/sh\n");
        return at;
    }

    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const AppStub& s : list_app_stubs(home_dir())) out.push_back(s.label);
        return out;
    }

    TempDir home;
};

TEST(app_stub_plist, ReadsTheStringAfterTheKey) {
    struct Case {
        std::string text, key;
        std::optional<std::string> value;
    };
    // The value is the first string element after the first matching key, whatever stands between
    // them: the integer case skips on to "next". Entities are decoded in one pass, so `a&amp;lt;b`
    // becomes `a&lt;b` and not `a<b`, and `&quot;` is left as written. Keys match by case, and a
    // string without its closing tag gives no value.
    const std::vector<Case> cases = {
        {"<key>QVUrl</key><string>qv://w/1/app/a</string>", "QVUrl", "qv://w/1/app/a"},
        {"<key>QVUrl</key>\n  <string></string>", "QVUrl", ""},
        {"<key>QVUrl</key><string>a&amp;lt;b</string>", "QVUrl", "a&lt;b"},
        {"<key>QVUrl</key><string>&lt;x&gt; &amp; &quot;</string>", "QVUrl", "<x> & &quot;"},
        {"<key>QVUrl</key><integer>1</integer><string>next</string>", "QVUrl", "next"},
        {"<key>A</key><string>1</string><key>A</key><string>2</string>", "A", "1"},
        {"<key>QVUrl</key><string>unterminated", "QVUrl", std::nullopt},
        {"<key>QVUrl</key>", "QVUrl", std::nullopt},
        {"<key>qvurl</key><string>x</string>", "QVUrl", std::nullopt},
        {"<string>before</string><key>QVUrl</key>", "QVUrl", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(plist_string_value(c.text, c.key), c.value) << c.text;
}

TEST_F(app_stub_launchers, WithoutAFolderNothingIsListedOrRemoved) {
    // A complete launcher, but lying directly in the home. With no launcher folder there is
    // nothing to remove, so the removal below succeeds and still has to leave this bundle alone.
    write_file(home.path() / "keep.app" / "Contents" / "Info.plist", launcher_plist("Keep"));
    EXPECT_TRUE(list_app_stubs(home_dir()).empty());
    const auto listed = qv_app_stub_list(home_dir());
    ASSERT_TRUE(listed.ok);
    EXPECT_EQ(listed.value, shell::Json::array());

    const auto removed = qv_app_stub_remove((home.path() / "keep.app").string(), home_dir());
    EXPECT_TRUE(removed.ok);
    EXPECT_TRUE(removed.value.is_null());
    EXPECT_TRUE(fs::exists(home.path() / "keep.app" / "Contents" / "Info.plist"));
}

TEST_F(app_stub_launchers, WithoutAHomeListIsEmptyAndRemoveSaysWhy) {
    // Listing treats a missing home as no launchers, while removal fails and puts this reason
    // after its own text.
    const HomeDir none{std::nullopt, "unknown path"};
    const auto listed = qv_app_stub_list(none);
    ASSERT_TRUE(listed.ok);
    EXPECT_EQ(listed.value, shell::Json::array());
    const auto removed = qv_app_stub_remove("/tmp/x.app", none);
    EXPECT_FALSE(removed.ok);
    EXPECT_EQ(removed.error, "no home directory: unknown path");
}

TEST_F(app_stub_launchers, HomeComesFromTheEnvironment) {
    const char* saved = std::getenv("HOME");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string previous = saved ? saved : "";
    ::setenv("HOME", home.str().c_str(), 1);
    make_bundle(folder() / "Env.app", launcher_plist("Env"));
    const HomeDir found = user_home_dir();
    const auto listed = qv_app_stub_list();
    // HOME is put back before the first ASSERT: a failing ASSERT leaves the test at once and would
    // leave HOME naming a deleted folder for the tests that follow.
    if (saved) ::setenv("HOME", previous.c_str(), 1);
    else ::unsetenv("HOME");

    ASSERT_TRUE(found.path);
    EXPECT_EQ(*found.path, home.str());
    ASSERT_TRUE(listed.ok);
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_EQ(listed.value[0]["label"], "Env");
}

TEST_F(app_stub_launchers, ListsOnlyRecognisedBundlesSortedByLabelBytes) {
    TempDir elsewhere;
    make_bundle(folder() / "b.app", launcher_plist("Beta"));
    make_bundle(folder() / "a.app", launcher_plist("alpha", "qv://w/ws2/app/a&amp;lt;b", "ws2", "a"));
    // Listing compares the extension by case, so this one is passed over. Removal does not look at
    // the extension: Upper.APP is deleted in a later test.
    make_bundle(folder() / "Foo.APP", launcher_plist("Upper extension"));
    make_bundle(folder() / "Commented.app",
                "<!-- org.quorvane.applauncher -->" +
                    plist("<key>CFBundleName</key><string>x</string><key>QVUrl</key><string>u</string>", false));
    // No marker anywhere, unlike Commented.app above, whose only marker stands in an XML comment
    // and is enough.
    make_bundle(folder() / "NoMarker2.app",
                plist("<key>CFBundleName</key><string>N</string><key>QVUrl</key><string>u</string>", false));
    make_bundle(folder() / "NoUrl.app", plist("<key>CFBundleName</key><string>NoUrl</string>"));
    make_bundle(folder() / "NoName.app", plist("<key>QVUrl</key><string>u</string>"));
    // Marker, name and URL are all that listing needs; the workspace and app keys are absent here
    // and the bundle is still listed.
    make_bundle(folder() / "Bare.app", plist("<key>CFBundleName</key><string>Bare</string>"
                                             "<key>QVUrl</key><string>qv://w/9/app/bare</string>"));
    // The byte FF never occurs in UTF-8, and a plist holding it is left out of the list.
    make_bundle(folder() / "Bad.app", launcher_plist("Bad\xFF"));
    make_bundle(folder() / "NoExtension", launcher_plist("NoExtension"));
    // std::filesystem takes a name that is only a leading dot and letters as having no extension.
    make_bundle(folder() / ".app", launcher_plist("Hidden no extension"));
    // Only direct children of the folder are looked at, so a launcher one level further down is
    // not found.
    make_bundle(folder() / "nested" / "Inner.app", launcher_plist("Inner"));
    write_file(folder() / "file.app", launcher_plist("A file"));
    fs::create_directories(folder() / "Empty.app");
    make_bundle(elsewhere.path() / "Target.app", launcher_plist("Linked"));
    // A linked bundle is listed, and under the link's own path rather than its target's, as the
    // last check shows.
    fs::create_symlink(elsewhere.path() / "Target.app", folder() / "Link.app");

    const auto stubs = list_app_stubs(home_dir());
    std::vector<std::string> got;
    for (const AppStub& s : stubs) got.push_back(s.label);
    // The marker counts wherever it is, even in a comment.
    EXPECT_EQ(got, (std::vector<std::string>{"Bare", "Beta", "Linked", "alpha", "x"}));

    // The indexes follow the sorted order checked above. Sorting is by byte, which puts capitals
    // before small letters: "Linked" comes before "alpha".
    const AppStub& alpha = stubs[3];
    EXPECT_EQ(alpha.path, (folder() / "a.app").string());
    EXPECT_EQ(alpha.url, "qv://w/ws2/app/a&lt;b");
    EXPECT_EQ(alpha.workspace_id, "ws2");
    EXPECT_EQ(alpha.app_name, "a");
    const AppStub& bare = stubs[0];
    EXPECT_EQ(bare.url, "qv://w/9/app/bare");
    EXPECT_EQ(bare.workspace_id, "");
    EXPECT_EQ(bare.app_name, "");
    EXPECT_EQ(stubs[2].path, (folder() / "Link.app").string());
}

TEST_F(app_stub_launchers, EqualLabelsKeepTheirOrderAndTheReplyKeepsDeclaredKeys) {
    make_bundle(folder() / "one.app", launcher_plist("Same", "u1"));
    make_bundle(folder() / "two.app", launcher_plist("Same", "u2"));
    EXPECT_EQ(labels(), (std::vector<std::string>{"Same", "Same"}));

    const AppStub stub{"/p", "L", "qv://w/1/app/n", "1", "n"};
    EXPECT_EQ(app_stub_json(stub).dump(),
              R"({"path":"/p","label":"L","url":"qv://w/1/app/n","workspace_id":"1","app_name":"n"})");

    const auto listed = qv_app_stub_list(home_dir());
    ASSERT_TRUE(listed.ok);
    ASSERT_EQ(listed.value.size(), 2u);
    for (const auto& item : listed.value) {
        EXPECT_EQ(item.size(), 5u);
        EXPECT_EQ(item["label"], "Same");
        EXPECT_EQ(item["workspace_id"], "ws1");
        EXPECT_EQ(item["app_name"], "notes");
    }

    // What the page is sent keeps the declared order, not the sorted one.
    std::string sent;
    shell::Resolver([&sent](bool, shell::OrderedJson value) { sent = value.dump(); }).answer(listed);
    // Equal labels keep the directory's order, which is the system's.
    std::string expected = "[";
    // The expected text takes its paths and URLs from the reply, since the order of one.app and
    // two.app cannot be known beforehand. The comma is skipped while the text is still just the
    // opening bracket.
    for (const auto& item : listed.value) {
        if (expected.size() > 1) expected += ",";
        expected += R"({"path":")" + item["path"].get<std::string>() + R"(","label":"Same","url":")" +
                    item["url"].get<std::string>() + R"(","workspace_id":"ws1","app_name":"notes"})";
    }
    EXPECT_EQ(sent, expected + "]");
}

TEST_F(app_stub_launchers, PathsThatAreNotUtf8AreListedWithReplacements) {
    // E9 opens a multi-byte sequence in UTF-8, but a dot follows, so the name is invalid. The
    // plist is still found under the raw name; only the reported path gets U+FFFD, the bytes EF BF
    // BD.
    make_bundle(folder() / "caf\xE9.app", launcher_plist("Cafe"));
    const auto stubs = list_app_stubs(home_dir());
    ASSERT_EQ(stubs.size(), 1u);
    EXPECT_EQ(stubs[0].path, folder().string() + "/caf\xEF\xBF\xBD.app");
}

TEST_F(app_stub_launchers, RemoveDeletesARecognisedBundleAndNothingElse) {
    TempDir outside;
    write_file(outside.path() / "keep.txt", "keep");
    write_file(outside.path() / "dir" / "inner.txt", "inner");
    const fs::path bundle = make_bundle(folder() / "Notes.app", launcher_plist("Notes"));
    write_file(bundle / "Contents" / "Resources" / "deep" / "icon.icns", "icon");
    // These links lead out of the bundle, to a file and to a folder, at two depths. Removal must
    // delete the links themselves; following one would take keep.txt or inner.txt with it.
    fs::create_symlink(outside.path() / "keep.txt", bundle / "Contents" / "file-link");
    fs::create_symlink(outside.path() / "dir", bundle / "Contents" / "dir-link");
    fs::create_symlink(outside.path() / "dir", bundle / "Contents" / "Resources" / "deep" / "dir-link");
    make_bundle(folder() / "Other.app", launcher_plist("Other"));

    const auto r = qv_app_stub_remove(bundle.string(), home_dir());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
    // symlink_status does not follow links, so a dangling link left at this path would be noticed
    // too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(bundle)));
    EXPECT_TRUE(fs::exists(outside.path() / "keep.txt"));
    EXPECT_TRUE(fs::exists(outside.path() / "dir" / "inner.txt"));
    EXPECT_TRUE(fs::exists(folder() / "Other.app" / "Contents" / "Info.plist"));
    EXPECT_EQ(labels(), std::vector<std::string>{"Other"});

    // Gone already: nothing to do.
    const auto again = qv_app_stub_remove(bundle.string(), home_dir());
    EXPECT_TRUE(again.ok);
    EXPECT_TRUE(again.value.is_null());
}

TEST_F(app_stub_launchers, RemoveChecksWhereThePathReallyLeads) {
    TempDir outside;
    const fs::path foreign = make_bundle(outside.path() / "Foreign.app", launcher_plist("Foreign"));
    write_file(home.path() / "x", "outside the folder");
    const fs::path inside = make_bundle(folder() / "In.app", launcher_plist("In"));
    const fs::path upper = make_bundle(folder() / "Upper.APP", launcher_plist("Upper"));
    fs::create_directories(folder() / "Plain.app" / "Contents");
    write_file(folder() / "Plain.app" / "Contents" / "Info.plist", plist("<key>X</key>"));
    // The two links are opposites: Escape.app lies in the folder but leads out and is refused,
    // while shortcut.app lies outside but leads to In.app and is accepted.
    fs::create_symlink(foreign, folder() / "Escape.app");
    fs::create_symlink(inside, home.path() / "shortcut.app");

    struct Case {
        std::string path;
        std::string error;  // empty: succeeds
    };
    const std::string outside_error = "refusing to delete outside the launcher folder";
    // The first two paths begin with the folder's own text but climb two levels to the file x in
    // the home, so comparing prefixes would let them through. The folder itself is refused as
    // well, or one call would delete every launcher. Plain.app passes the check on place and fails
    // for want of the marker. A missing path counts as already removed.
    const std::vector<Case> cases = {
        {(folder() / "..").string() + "/../x", outside_error},
        {folder().string() + "/../../x", outside_error},
        {folder().string(), outside_error},
        {folder().string() + "/", outside_error},
        {(folder() / "Escape.app").string(), outside_error},
        {foreign.string(), outside_error},
        {home.str(), outside_error},
        {(folder() / "Plain.app").string(), "not a Quorvane launcher"},
        {(folder() / "Plain.app" / "Contents").string(), "not a Quorvane launcher"},
        {(folder() / "Missing.app").string(), ""},
        {"", ""},
        {(home.path() / "shortcut.app").string(), ""},
        {upper.string(), ""},
    };
    for (const Case& c : cases) {
        const auto r = qv_app_stub_remove(c.path, home_dir());
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok) << c.path << ": " << r.error;
            EXPECT_TRUE(r.value.is_null()) << c.path;
        } else {
            EXPECT_FALSE(r.ok) << c.path;
            EXPECT_EQ(r.error, c.error) << c.path;
        }
    }
    EXPECT_TRUE(fs::exists(foreign / "Contents" / "Info.plist"));
    EXPECT_TRUE(fs::exists(home.path() / "x"));
    EXPECT_TRUE(fs::exists(folder() / "Plain.app" / "Contents" / "Info.plist"));
    EXPECT_FALSE(fs::exists(inside));  // removed through the link outside the folder
    EXPECT_FALSE(fs::exists(upper));
    EXPECT_TRUE(fs::is_symlink(folder() / "Escape.app"));
}

TEST_F(app_stub_launchers, ARemovalThatFailsSaysWhy) {
    const fs::path bundle = make_bundle(folder() / "Stuck.app", launcher_plist("Stuck"));
    give_to_unprivileged(home.path());
    // Deleting an entry needs write permission on the folder that holds it. Without it on
    // Contents, Info.plist cannot be unlinked.
    fs::permissions(bundle / "Contents", fs::perms::owner_read | fs::perms::owner_exec);
    // Root would pass over the permission bits, so the call may run in a child process. Only the
    // returned text reaches this process, which is why the outcome is turned into a string.
    const std::string error = as_unprivileged([&] {
        const auto r = qv_app_stub_remove(bundle.string(), home_dir());
        return r.ok ? std::string("<removed>") : r.error;
    });
    fs::permissions(bundle / "Contents", fs::perms::owner_all);
    EXPECT_EQ(error, "removing the launcher: Permission denied (os error 13)");
    EXPECT_TRUE(fs::exists(bundle / "Contents" / "Info.plist"));
}

TEST(app_stub_create, IsRefusedOnThisPlatform) {
    // The refusal does not depend on the arguments: a complete request and a blank one get the
    // same text.
    const auto r = qv_app_stub_create("Notes", "qv://w/1/app/notes", "1", "notes",
                                      {IconPng{128, "iVBORw0KGgo="}, IconPng{256, ""}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "app launchers are macOS-only");
    EXPECT_EQ(qv_app_stub_create("", "", "", "", {}).error, "app launchers are macOS-only");
}

}  // namespace
