#include "platform/desktop_notification.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "tests/support/test_support.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(NotificationLoop, TicksOnItsThreadAndEndsWhenDestroyed) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    std::mutex mutex;
    std::condition_variable changed;
    int ticks = 0;
    std::string error;
    bool notified = true;
    {
        NotificationLoop loop(1ms, 5ms, [&](NotificationLoop& self) {
            std::string why;
            const bool shown = self.notify("t", "b", [] {}, why);
            std::lock_guard lock(mutex);
            if (ticks++ == 0) {
                notified = shown;
                error = why;
            }
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return ticks >= 3; }));
    }
    EXPECT_FALSE(notified);
    EXPECT_EQ(error, "no session bus");
    // A loop ended before its first tick ends at once.
    { NotificationLoop idle(1h, 1h, [](NotificationLoop&) {}); }
}

}  // namespace
}  // namespace platform
