/*
 * Tests the announcement rule apart from the timer, then the timer together with the real check.
 * The first test drives notify_step with made-up results and a fake show function, and follows the
 * Notified value in a temporary registry file. The second starts an UpdateMonitor against a
 * loopback HTTPS server, waits until a release is stored, stops the monitor and looks at the log,
 * the requests and the registry.
 */
#include "services/misc/update_monitor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_support.h"

namespace updates {
namespace {

// Only the version is set, because notify_step itself reads nothing else of the feed.
Feed release(const std::string& version) {
    Feed feed;
    feed.version = version;
    return feed;
}

TEST(UpdateNotification, EachReleaseIsAnnouncedOnceAndOnlyWhenShown) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv hive("CORVANE_REGISTRY_HKCU", (dir / "hkcu.toml").string());
    struct Case {
        const char* name;
        std::string automatic;
        std::optional<Feed> latest;
        bool show_succeeds;
        bool shown;
        std::string notified_after;
    };
    // The cases share one registry file and build on each other, so their order matters. 0.1.8 is
    // announced and remembered; the failed 0.1.9 leaves 0.1.8 in place, which is why the next case
    // shows 0.1.9 again and then records it.
    const Case cases[] = {
        {"new release", "", release("0.1.8"), true, true, "0.1.8"},
        {"announced already", "", release("0.1.8"), true, false, "0.1.8"},
        {"a failed announcement", "1", release("0.1.9"), false, true, "0.1.8"},
        {"tried again", "1", release("0.1.9"), true, true, "0.1.9"},
        {"automatic off", "0", release("0.2.0"), true, false, "0.1.9"},
        {"nothing newer", "", std::nullopt, true, false, "0.1.9"},
    };
    for (const Case& c : cases) {
        write_registry_value("Automatic", c.automatic);
        int shows = 0;
        notify_step({c.latest, u""}, [&](const Feed&) {
            ++shows;
            return c.show_succeeds;
        });
        // A failed announcement still counts as one call of show.
        EXPECT_EQ(shows, c.shown ? 1 : 0) << c.name;
        EXPECT_EQ(read_registry_value("Notified"), c.notified_after) << c.name;
    }
    EXPECT_EQ(notification_body(release("0.1.8")), "版本 0.1.8 已发布。点击前往官网下载。");
}

// The timer's check fetches both feeds and keeps the newer release; the announcement that cannot
// be shown (no session bus) is not recorded, and nothing of it reaches the diagnostic log.
TEST(UpdateMonitor, ItsTimerChecksAndWritesNothingToTheLog) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv hive("CORVANE_REGISTRY_HKCU", (dir / "hkcu.toml").string());
    testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    testsupport::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    testsupport::LogCapture log;
    using Server = testsupport::LoopbackHttpServer;
    // Declared before the server, whose handler refers to it, and filled afterwards, because the
    // links need the server's address. Nothing requests it until the monitor starts.
    std::string feed;
    Server server([&](const Server::Request&) { return Server::Response{.body = feed}; }, Server::Transport::https);
    testsupport::ScopedEnv trust("SSL_CERT_FILE", server.ca_file().string());
    MonitorOptions options;
    // The first check comes after 1 ms while the interval stays at an hour, so the test sees a
    // single check and two requests, one per source.
    options.first = std::chrono::milliseconds(1);
    options.environment.sources = {server.base_url() + "/site.json", server.base_url() + "/repo.json",
                                   server.base_url() + "/releases/", server.base_url() + "/download/"};
    feed = nlohmann::json{{"schema", 1},
                          {"product", "corvane-ime"},
                          {"version", "0.1.9"},
                          {"notes", ""},
                          {"platforms",
                           {{"windows",
                             {{"url", server.base_url() + "/releases/0.1.9/setup.exe"},
                              {"githubUrl", server.base_url() + "/download/v0.1.9/setup.exe"},
                              {"sha256", std::string(64, 'f')},
                              {"bytes", 1}}}}}}
               .dump();
    UpdateMonitor monitor;
    monitor.start_update_monitor(options);
    monitor.start_update_monitor(options);  // running already: nothing more
    EXPECT_TRUE(testsupport::poll_until([&] { return load_cached_latest(options.environment.sources).has_value(); }));
    // The stop waits for the check under way, and so for its announcement.
    monitor.stop_update_monitor();
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(read_registry_value("Notified"), "");  // not shown, so not announced
    ASSERT_TRUE(load_cached_latest(options.environment.sources));
    EXPECT_EQ(load_cached_latest(options.environment.sources)->version, "0.1.9");
}

}  // namespace
}  // namespace updates
