// Deep links: the deep-link service's launch and hand-over URLs, the
// program's delivery into PendingDeepLinks, the event and the take.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "deep_link.h"
#include "shell/app.h"
#include "shell/services/deep_link.h"

namespace {

using shell::Json;
using shell::services::DeepLink;

// Stands in for the application's emitter, so that storing and announcing can be tested without
// building an application. Events are kept in the order they were emitted, which lets a test
// address them by index.
class RecordingEvents final : public shell::EventEmitter {
public:
    void emit(const std::string& event, const shell::EventPayload& payload) override {
        std::lock_guard lock(mutex);
        seen.emplace_back(event, payload);
    }
    // Guards the list while emitting. The test reads the list without it, which is fine because
    // its calls come from the same thread and have returned by then.
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> seen;
};

// A real application without a window: services, state, no event loop.
std::unique_ptr<shell::App> app_with(std::vector<std::string> launch_args) {
    // Static because the context keeps only a pointer to it, and the application returned from
    // here outlives this call.
    static const shell::AssetManifest no_assets{"/none", {}, {}, {}};
    shell::Builder builder;
    builder.plugin(std::make_unique<DeepLink>(std::move(launch_args)));
    builder.manage(std::make_shared<PendingDeepLinks>());
    shell::Context context;
    context.assets = &no_assets;
    // The only scheme configured, so links such as "qvx:" or "https:" must be turned down by the
    // service in every test built on this helper.
    context.service_settings["deep-link"] = {{"desktop", {{"schemes", {"qv"}}}}};
    auto app = builder.build(std::move(context));
    // Started by hand once the application is built, as it takes the finished application. Callers
    // therefore receive a service that is already running.
    app->service<DeepLink>()->start(*app);
    return app;
}

// Looks without taking: the link is copied under the lock and stays in place, so a test can check
// it repeatedly. It is empty when nothing waits.
std::optional<std::string> pending_of(shell::App& app) {
    auto& pending = app.state().get<PendingDeepLinks>();
    std::lock_guard lock(pending.mutex);
    return pending.url;
}

TEST(SchemeUrl, AcceptsOnlyUrlsOfTheConfiguredSchemesNormalised) {
    const std::vector<std::string> schemes = {"qv"};
    // The scheme is matched as a whole name and without regard to case: "QV" passes and comes back
    // in lower case, while "qvx" fails although it begins with the same letters. The slashes after
    // the colon are optional.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"qv://w/abc", "qv://w/abc"},
        {"QV://w/abc", "qv://w/abc"},
        {"qv:w/abc", "qv:w/abc"},
        {"qv://settings/profile?tab=a#b", "qv://settings/profile?tab=a#b"},
        {"https://example.com/", std::nullopt},
        {"qvx://w/abc", std::nullopt},
        {"--flag", std::nullopt},
        {"w/abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(shell::services::scheme_url(schemes, text), expected) << text;
    // With no schemes configured nothing is accepted, not even a well-formed link.
    EXPECT_EQ(shell::services::scheme_url({}, "qv://w/abc"), std::nullopt);
}

TEST(DeepLinkService, KeepsTheLaunchUrlsAndTheSetupDeliversTheFirstOnly) {
    auto app = app_with({"/usr/bin/quorvane", "--verbose", "qv://w/first", "qv://w/second"});
    auto* links = app->service<DeepLink>();
    // The program path and the flag are left out, and both links are kept in their order on the
    // command line.
    EXPECT_EQ(links->current(), (std::vector<std::string>{"qv://w/first", "qv://w/second"}));
    setup_deep_links(*app);
    EXPECT_EQ(pending_of(*app), "qv://w/first");
}

// A link the URL parser refuses reaches the page as typed, at the first start
// as at a second one.
TEST(DeepLinkService, AMalformedEscapeIsDeliveredAsTypedAtEveryStart) {
    // "%zz" is no valid escape, as z is not a hexadecimal digit. The text then comes back
    // untouched, so "QV:w/%" keeps its capitals where a well-formed link would be lowered. The
    // scheme must still match: in "%zz:qv" the name stands after the colon and does not count.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"qv://w/a%zz", "qv://w/a%zz"},
        {"QV:w/%", "QV:w/%"},
        {"qvx://w/a%zz", std::nullopt},
        {"https://x/%zz", std::nullopt},
        {"%zz:qv", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(shell::services::launch_url({"qv"}, text), expected) << text;

    auto first = app_with({"/usr/bin/quorvane", "qv://w/a%zz"});
    EXPECT_EQ(first->service<DeepLink>()->current(), (std::vector<std::string>{"qv://w/a%zz"}));
    setup_deep_links(*first);
    EXPECT_EQ(pending_of(*first), "qv://w/a%zz");

    // The same link through the other entrance: the running program is handed the second start's
    // arguments and working folder.
    auto running = app_with({"/usr/bin/quorvane"});
    on_second_instance(*running, {"/usr/bin/quorvane", "qv://w/a%zz"}, "/");
    EXPECT_EQ(pending_of(*running), "qv://w/a%zz");
}

TEST(DeepLinkService, ALaunchWithoutLinksDeliversNothing) {
    auto app = app_with({"/usr/bin/quorvane"});
    // No links means no value at all, not an empty list. The take further down likewise gives null
    // rather than an empty string.
    EXPECT_EQ(app->service<DeepLink>()->current(), std::nullopt);
    setup_deep_links(*app);
    EXPECT_EQ(pending_of(*app), std::nullopt);
    EXPECT_EQ(qv_take_pending_deep_link(app->state().get<PendingDeepLinks>()).value, nullptr);
}

// The listener gets the app handle only; the test reads what it delivered.
std::vector<std::string> heard;
// Records the raw payload and then passes it on to the program's own handler, so listening does
// not cut off delivery and the pending link can be checked as well.
void record_payload(shell::App& app, const std::string& payload) {
    heard.push_back(payload);
    on_deep_link_urls(app, payload);
}

TEST(DeepLinkService, ASecondStartWithOneLinkArgumentIsAnnouncedNormalised) {
    auto app = app_with({"/usr/bin/quorvane"});
    auto* links = app->service<DeepLink>();
    links->listen(record_payload);
    heard.clear();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    // The service reacts only to a program path followed by exactly one link, and announces it as
    // the text of a JSON array. An empty expectation means that the listener must not be called.
    const Case cases[] = {
        {{"/usr/bin/quorvane", "QV://w/abc"}, {R"(["qv://w/abc"])"}},
        {{"/usr/bin/quorvane", "qv:w/x"}, {R"(["qv:w/x"])"}},
        // Two arguments, a path, or none: not the service's business.
        {{"/usr/bin/quorvane", "--new-window", "qv:w/abc"}, {}},
        {{"/usr/bin/quorvane", "/tmp/file"}, {}},
        {{"/usr/bin/quorvane"}, {}},
    };
    for (const auto& c : cases) {
        // The list is global, so whatever the previous case announced has to go first.
        heard.clear();
        links->second_instance(*app, c.args);
        EXPECT_EQ(heard, c.expected) << c.args.back();
    }
    // The second case replaced the link of the first instead of joining it, and the three ignored
    // starts after it changed nothing.
    EXPECT_EQ(links->current(), (std::vector<std::string>{"qv:w/x"}));
    EXPECT_EQ(pending_of(*app), "qv:w/x");
}

TEST(SecondInstance, DeliversTheFirstQvArgumentAsTyped) {
    // A plain test for the prefix "qv:", on every argument including the program path, as the
    // third case shows. "qv" without the colon does not match, and an empty argument list is
    // allowed.
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"/usr/bin/quorvane", "qv://w/abc"}, "qv://w/abc"},
        {{"/usr/bin/quorvane", "--x", "qv:w/abc", "qv:w/other"}, "qv:w/abc"},
        {{"qv:odd-program-path", "qv:w/abc"}, "qv:odd-program-path"},
        {{"/usr/bin/quorvane", "QV://w/abc"}, std::nullopt},  // case-sensitive
        {{"/usr/bin/quorvane", "qv"}, std::nullopt},
        {{"/usr/bin/quorvane"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [args, expected] : cases) EXPECT_EQ(first_deep_link_argument(args), expected);

    auto app = app_with({"/usr/bin/quorvane"});
    on_second_instance(*app, {"/usr/bin/quorvane", "--x", "qv:w/abc"}, "/home/u");
    EXPECT_EQ(pending_of(*app), "qv:w/abc");
    on_second_instance(*app, {"/usr/bin/quorvane"}, "/home/u");  // only brings the window forward
    // A second start without a link must not wipe one that still waits to be taken.
    EXPECT_EQ(pending_of(*app), "qv:w/abc");
}

TEST(NewUrlPayload, IsAJsonArrayOfUrlsOrDroppedWhole) {
    // An empty array is valid and gives an empty list, which differs from a dropped payload. One
    // item that is not a URL drops its valid neighbours too, and a bare string is not treated as a
    // list of one.
    const std::pair<const char*, std::optional<std::vector<std::string>>> cases[] = {
        {R"(["qv://w/a","qv://w/b"])", std::vector<std::string>{"qv://w/a", "qv://w/b"}},
        {R"([])", std::vector<std::string>{}},
        {R"(["qv://w/a", 3])", std::nullopt},
        {R"(["qv://w/a", "not a url"])", std::nullopt},
        {R"("qv://w/a")", std::nullopt},
        {R"({"url": "qv://w/a"})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [payload, expected] : cases) EXPECT_EQ(deep_link_urls(payload), expected) << payload;

    auto app = app_with({"/usr/bin/quorvane"});
    on_deep_link_urls(*app, R"(["qv://w/a","qv://w/b"])");
    EXPECT_EQ(pending_of(*app), "qv://w/b");  // delivered in order, the last one stays
    on_deep_link_urls(*app, R"(["qv://w/c", 1])");
    EXPECT_EQ(pending_of(*app), "qv://w/b");
}

TEST(PendingDeepLinks, TheEventLeavesTheLinkAndTheTakeEmptiesIt) {
    PendingDeepLinks pending;
    RecordingEvents events;
    // Two links with no take between them: each is announced, but the second overwrites the first
    // in the pending state. The take therefore yields "two" and never "one".
    store_and_announce(pending, events, "qv://w/one");
    store_and_announce(pending, events, "qv://w/two");
    // Fatal on a wrong count, since the lines below index into the list.
    ASSERT_EQ(events.seen.size(), 2u);
    EXPECT_EQ(events.seen[0].first, "qv://deep-link");
    EXPECT_EQ(events.seen[0].second, "qv://w/one");
    EXPECT_EQ(events.seen[1].second, "qv://w/two");

    shell::Outcome first = qv_take_pending_deep_link(pending);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.value, "qv://w/two");
    // Taking from an empty state is still a success, with null as its value.
    shell::Outcome second = qv_take_pending_deep_link(pending);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.value, nullptr);
}

TEST(PendingDeepLinks, DeliveryIsSafeFromAnyThread) {
    auto app = app_with({"/usr/bin/quorvane"});
    std::vector<std::thread> threads;
    // Eight threads with a hundred deliveries each compete for the one pending link. The index is
    // captured by value because the loop goes on changing it while the threads run.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&app, i] {
            for (int j = 0; j < 100; ++j) deliver_deep_link(*app, "qv://w/" + std::to_string(i));
        });
    // All threads must end before the take, and before the application they hold by reference is
    // destroyed.
    for (auto& t : threads) t.join();
    auto taken = qv_take_pending_deep_link(app->state().get<PendingDeepLinks>());
    ASSERT_TRUE(taken.value.is_string());
    // Which thread wrote last is not determined, so only the start of the link is checked.
    // Searching backwards from position 0 can match nowhere but at the very beginning.
    EXPECT_EQ(taken.value.get<std::string>().rfind("qv://w/", 0), 0u);
    // Window requests queued on the main context run without a window.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace
