/*
 * Tests the notification loop first without a session bus, for its timing and its ending, and then
 * against a private bus with a fake notification service. Ticks and clicks run on the loop's
 * thread and leave records under a mutex, while the test's thread waits on a condition variable
 * with a generous limit. The records are declared before each loop, so they outlive the thread
 * that writes to them. The bus tests are skipped where no bus daemon can be started.
 */
#include "platform/desktop_notification.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(NotificationLoop, TicksOnItsThreadAndEndsWhenDestroyed) {
    testsupport::TempDir dir;
    // With the address unset and the runtime directory an empty one, no session bus can be found,
    // whatever the machine running the test has.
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
            // Keeps the first tick's outcome; later ticks are just counted.
            if (ticks++ == 0) {
                notified = shown;
                error = why;
            }
            changed.notify_all();
        });
        // Declared after the loop and so released before it is destroyed. Otherwise the destructor
        // would wait for a tick that is itself waiting for this mutex.
        std::unique_lock lock(mutex);
        // Three ticks prove that the timer repeats after its first run.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return ticks >= 3; }));
    }
    EXPECT_FALSE(notified);
    EXPECT_EQ(error, "no session bus");
    // A loop ended before its first tick ends at once.
    { NotificationLoop idle(1h, 1h, [](NotificationLoop&) {}); }
}

// The next tick counts from the start of the one before: after a tick that outlasts the
// interval the next is already due, and comes before what the tick left for the loop to do at a
// lower priority.
TEST(NotificationLoop, TheIntervalCountsFromTheStartOfEachTick) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    constexpr auto kInterval = 300ms;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
    // A std::function rather than a plain lambda, because the idle callback gets its address as an
    // untyped pointer and casts it back to this very type.
    std::function<void(const char*)> note = [&](const char* what) {
        std::lock_guard lock(mutex);
        seen.push_back(what);
        changed.notify_all();
    };
    {
        NotificationLoop loop(1ms, kInterval, [&](NotificationLoop&) {
            const auto start = std::chrono::steady_clock::now();
            note("tick");
            // The lock lasts for this statement alone, so it is not held during the sleep. The
            // first tick sees a size of 1 and goes on; later ones return here.
            if (std::lock_guard lock(mutex); seen.size() > 1) return;
            // A first check that takes longer than the interval.
            std::this_thread::sleep_until(start + kInterval + 20ms);
            // An idle source has a lower priority than a timer. The first tick ends 320 ms after
            // its start, when the next, due at 300 ms, is ready and goes first. Counted from the
            // end of the tick, the next would be due at 620 ms and "idle" would precede it.
            GSource* idle = g_idle_source_new();
            g_source_set_callback(
                idle,
                [](gpointer data) -> gboolean {
                    (*static_cast<std::function<void(const char*)>*>(data))("idle");
                    return G_SOURCE_REMOVE;
                },
                &note, nullptr);
            // The loop's thread has made its context the default, so this attaches to the loop
            // under test.
            g_source_attach(idle, g_main_context_get_thread_default());
            g_source_unref(idle);
        });
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return seen.size() >= 3; }));
    }
    // Further ticks may have come before the loop ended, so the first three are compared.
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3),
              (std::vector<std::string>{"tick", "tick", "idle"}));
}

}  // namespace
}  // namespace platform

// ---- against a private session bus with a notification service of the test's own ----

#include "tests/support/private_session_bus.h"

namespace platform {
namespace {

using testsupport::PrivateBus;

// org.freedesktop.Notifications: records each Notify and answers with id 7.
class FakeNotifications {
public:
    explicit FakeNotifications(const std::string& address)
        : service_(address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                   "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
                   "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
                   "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
                   "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
                   "</method></interface></node>",
                   [this](const std::string&, GVariant* parameters) {
                       const gchar *summary = nullptr, *body = nullptr;
                       // Children 3 and 4 of the Notify arguments are the summary and the body;
                       // both strings are borrowed from the parameters, so they are copied into
                       // the list.
                       g_variant_get_child(parameters, 3, "&s", &summary);
                       g_variant_get_child(parameters, 4, "&s", &body);
                       {
                           std::lock_guard lock(mutex_);
                           shown_.push_back(std::string(summary) + "|" + body);
                       }
                       // The fixed id lets the test send a click for it without reading it back.
                       return g_variant_new("(u)", 7u);
                   }) {}
    void click(guint32 id) { service_.emit("ActionInvoked", g_variant_new("(us)", id, "default")); }
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> shown_;
    // Declared last, so that the mutex and the list exist before the handler can be called and are
    // destroyed after the service.
    testsupport::FakeBusService service_;
};

TEST(NotificationLoopOnABus, ShowsTheNotificationAndHandsItsClickBack) {
    testsupport::TempDir dir;
    PrivateBus bus(dir.path());
    if (!bus.ready()) GTEST_SKIP() << "needs dbus-daemon";
    testsupport::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    const auto note = [&](std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    };
    // Waits for a total number of events, counted from the start of the test, not for new ones.
    const auto wait_for = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return events.size() >= count; });
    };
    {
        // No service owns the name yet: the notification fails.
        NotificationLoop loop(1ms, 1h, [&](NotificationLoop& self) {
            std::string error;
            note(self.notify("t", "b", [] {}, error) ? "shown" : "failed");
        });
        ASSERT_TRUE(wait_for(1));
    }
    FakeNotifications service(bus.address());
    {
        NotificationLoop loop(1ms, 1h, [&](NotificationLoop& self) {
            std::string error;
            // On failure the reason itself is noted, so that the comparison at the end shows it.
            note(self.notify("Corvane有新版本", "版本 0.1.8 已发布。", [&] { note("clicked"); }, error) ? "shown" : error);
        });
        // The first event is "failed" from the loop before. "shown" is noted after notify has
        // returned, so the click callback is already stored when the click is sent.
        ASSERT_TRUE(wait_for(2));
        service.click(7);
        ASSERT_TRUE(wait_for(3));
    }
    EXPECT_EQ(events, (std::vector<std::string>{"failed", "shown", "clicked"}));
    EXPECT_EQ(service.shown(), (std::vector<std::string>{"Corvane有新版本|版本 0.1.8 已发布。"}));
}

}  // namespace
}  // namespace platform
