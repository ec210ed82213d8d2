// What the window says when its page stops answering, and where it reloads
// to: never back onto the app that was open.
#include "stopped_window.h"

#include <gtest/gtest.h>

namespace {

// Checks stopped_window_plan, which turns the address of a page that no longer answers into the
// address to reload and the sentence to show. The workspace addresses here are cut back to /w/ws1,
// without query or fragment, while the settings page, the root and an empty address stay as they
// are.
TEST(StoppedWindow, TheReloadLandsOnTheWorkspaceAndTheOpenAppIsNamed) {
    struct Case {
        std::string uri;
        std::string reload;
        std::string explanation;
    };
    // The escapes are curly quotation marks. Three addresses share this sentence, since
    // /app/looper and /apps/looper/build name the same app; my%20app has a case of its own because
    // the name is shown decoded.
    const std::string app_stuck = "The app \u201clooper\u201d may be stuck. Reload to go back to the workspace without it.";
    const Case cases[] = {
        {"quorvane://localhost/w/ws1/app/looper", "quorvane://localhost/w/ws1", app_stuck},
        {"quorvane://localhost/w/ws1/app/looper?v=1.0.0#/inside/the/app", "quorvane://localhost/w/ws1", app_stuck},
        {"quorvane://localhost/w/ws1/apps/looper/build", "quorvane://localhost/w/ws1", app_stuck},
        {"quorvane://localhost/w/ws1/app/my%20app", "quorvane://localhost/w/ws1",
         "The app \u201cmy app\u201d may be stuck. Reload to go back to the workspace without it."},
        {"quorvane://localhost/w/ws1/f/notes/a.md", "quorvane://localhost/w/ws1",
         "Reload the window to go on; it opens the workspace again."},
        {"quorvane://localhost/w/ws1", "quorvane://localhost/w/ws1",
         "Reload the window to go on; it opens the workspace again."},
        {"quorvane://localhost/settings/storage", "quorvane://localhost/settings/storage", "Reload the window to go on."},
        {"quorvane://localhost/", "quorvane://localhost/", "Reload the window to go on."},
        {"", "", "Reload the window to go on."},
    };
    for (const auto& c : cases) {
        const auto plan = stopped_window_plan(c.uri);
        EXPECT_EQ(plan.reload_uri, c.reload) << c.uri;
        EXPECT_EQ(plan.explanation, c.explanation) << c.uri;
    }
}

}  // namespace
