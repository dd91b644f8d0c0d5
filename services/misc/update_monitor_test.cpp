#include "services/misc/update_monitor.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace updates {
namespace {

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
        EXPECT_EQ(shows, c.shown ? 1 : 0) << c.name;
        EXPECT_EQ(read_registry_value("Notified"), c.notified_after) << c.name;
    }
    EXPECT_EQ(notification_body(release("0.1.8")), "版本 0.1.8 已发布。点击前往官网下载。");
}

}  // namespace
}  // namespace updates
