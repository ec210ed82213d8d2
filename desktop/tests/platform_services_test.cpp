// The small platform services: paths, which links the shell opens, event names.
#include <gtest/gtest.h>
#include <glib.h>

#include "shell/services/dialog.h"
#include "shell/services/event.h"
#include "shell/services/path.h"
#include "shell/services/shell.h"

namespace {

using shell::Json;

// Exercises the path, shell, event and dialog services through what they return, without showing a
// dialog or opening a link. Path commands, link refusals and event names are plain calls run over
// tables of cases. The dialog test takes the longer way: it builds an Invoke around a Resolver
// that stores the answer, hands it to Dialog::handle and reads the stored answer back.
TEST(PathService, ResolvesTheUsersFoldersAndPlainPaths) {
    struct Case {
        const char* command;
        Json args;
        bool ok;
        // The expected result when ok is true, and the expected error text when it is false.
        Json value;
    };
    // GLib supplies the expected folder, so the cases hold for whichever user runs them.
    const std::string home = g_get_home_dir();
    const Case cases[] = {
        {"resolve_directory", {{"directory", "home"}}, true, home},
        {"resolve_directory", {{"directory", "home"}, {"path", "notes/a.md"}}, true, home + "/notes/a.md"},
        {"resolve_directory", {{"directory", "temp"}}, true, g_get_tmp_dir()},
        {"resolve_directory", {{"directory", "nowhere"}}, false, "unknown folder: nowhere"},
        {"resolve_directory", {{"directory", 11}}, false, "directory must name a folder, e.g. \"home\""},
        {"resolve_directory", Json::object(), false, "directory must name a folder, e.g. \"home\""},
        {"basename", {{"path", "/a/b/c.txt"}}, true, "c.txt"},
        {"basename", {{"path", "/a/b/"}}, true, "b"},
        {"dirname", {{"path", "/a/b/c.txt"}}, true, "/a/b"},
        {"extname", {{"path", "/a/b/c.tar.gz"}}, true, "gz"},
        {"extname", {{"path", "/a/b/c"}}, false, "path has no extension: /a/b/c"},
        {"is_absolute", {{"path", "/a"}}, true, true},
        {"is_absolute", {{"path", "a"}}, true, false},
        {"normalize", {{"path", "/a/./b/../c/"}}, true, "/a/c"},
        {"join", {{"paths", {"/a", "b", "../c"}}}, true, "/a/c"},
        {"join", {{"paths", {"a", 3}}}, false, "paths must be a list of texts"},
        {"basename", Json::object(), false, "path must be a text"},
    };
    for (const auto& c : cases) {
        // Starts false so that path_command has to set it. The unknown command further down starts
        // from true for the same reason: there the call has to clear it.
        bool known = false;
        const auto outcome = shell::services::path_command(c.command, c.args, known);
        EXPECT_TRUE(known) << c.command;
        EXPECT_EQ(outcome.ok, c.ok) << c.command << " " << c.args;
        EXPECT_EQ(outcome.ok ? outcome.value : Json(outcome.error), c.value) << c.command << " " << c.args;
    }
    bool known = true;
    shell::services::path_command("delete_everything", Json::object(), known);
    EXPECT_FALSE(known);
}

// A refusal is a text, so an empty one means the link may open. The scheme is matched without
// regard to case, and http:no-host is refused although its scheme is allowed.
TEST(ShellService, OpensOnlyWebAndMailLinks) {
    const std::pair<const char*, bool> cases[] = {
        {"https://quorvane.app/docs", true},
        {"http://localhost:8787/", true},
        {"mailto:someone@example.com", true},
        {"HTTPS://EXAMPLE.COM/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},
        {"smb://server/share", false},
        {"http:no-host", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(shell::services::shell_open_refusal(url).empty(), allowed) << url;
    EXPECT_EQ(shell::services::shell_open_refusal("file:///etc/passwd"),
              "only http, https and mailto links may be opened: file:///etc/passwd");
}

// Letters with colons, slashes, underscores and hyphens pass; the empty name, a space, angle
// brackets and a non-ASCII letter do not.
TEST(EventService, EventNamesUseASmallAlphabet) {
    for (const char* name : {"qv://deep-link", "updater://download", "a_b:c/d-e"})
        EXPECT_TRUE(shell::services::valid_event_name(name)) << name;
    for (const char* name : {"", "a b", "x<y>", "ü"}) EXPECT_FALSE(shell::services::valid_event_name(name)) << name;
}

// An Invoke needs an emitter, but this test judges only the resolver's answer, so events are
// dropped.
class NoEvents final : public shell::EventEmitter {
public:
    void emit(const std::string&, const shell::EventPayload&) override {}
};

// Options of the wrong type are refused before any dialog is shown (and
// without a display none could be).
TEST(DialogService, RefusesOptionsOfTheWrongTypeWithText) {
    // In the last case directory is valid, so the error has to come from multiple. It also shows
    // that the number 1 does not stand for true.
    const std::pair<Json, std::string> cases[] = {
        {{{"options", "folder"}}, "options must be an object"},
        {{{"options", {{"directory", "yes"}}}}, "options.directory must be true or false"},
        {{{"options", {{"directory", true}, {"multiple", 1}}}}, "options.multiple must be true or false"},
    };
    shell::services::Dialog dialog;
    shell::StateStore state;
    NoEvents events;
    for (const auto& [args, error] : cases) {
        // The optional keeps "not answered" apart from "answered with a failure". No main loop
        // runs here, so the answer must be there when handle returns.
        std::optional<std::pair<bool, Json>> answer;
        shell::Resolver resolver([&answer](bool ok, shell::OrderedJson value) { answer.emplace(ok, Json(value)); });
        shell::Invoke invoke{"plugin:dialog|open", args, resolver, state, events};
        // True says only that the service knows the command; the refusal itself travels through
        // the resolver.
        EXPECT_TRUE(dialog.handle("open", invoke, shell::AclEntry{}));
        ASSERT_TRUE(answer.has_value()) << args;
        EXPECT_FALSE(answer->first) << args;
        EXPECT_EQ(answer->second, error) << args;
    }
}

}  // namespace
