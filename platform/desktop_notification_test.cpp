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

// ---- against a private session bus with a notification service of the test's own ----

#include <gio/gio.h>
#include <signal.h>

#include <thread>

#include "platform/process.h"

namespace platform {
namespace {

// dbus-daemon on a socket in a temporary folder, with nothing to activate; killed by its pid.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& folder) : socket_(folder / "bus") {
        testsupport::write_file(folder / "bus.conf",
                                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:path=" + socket_.string() +
                                    "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                    "<allow own=\"*\"/></policy></busconfig>\n");
        const SpawnResult spawned = spawn_process(
            "/usr/bin/dbus-daemon", {"--config-file=" + (folder / "bus.conf").string(), "--nofork", "--nopidfile"});
        pid_ = spawned.started ? spawned.pid : -1;
        if (pid_ > 0) testsupport::poll_until([this] { return std::filesystem::exists(socket_); });
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            wait_process(pid_);
        }
    }
    bool ready() const { return pid_ > 0 && std::filesystem::exists(socket_); }
    std::string address() const { return "unix:path=" + socket_.string(); }

private:
    std::filesystem::path socket_;
    int pid_ = -1;
};

// org.freedesktop.Notifications on its own connection and thread: records each Notify and
// answers with id 7.
class FakeNotifications {
public:
    explicit FakeNotifications(const std::string& address) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        g_main_context_push_thread_default(context_);
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
            "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
            "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
            "</method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer self) {
                const gchar *summary = nullptr, *body = nullptr;
                g_variant_get_child(parameters, 3, "&s", &summary);
                g_variant_get_child(parameters, 4, "&s", &body);
                auto* fake = static_cast<FakeNotifications*>(self);
                {
                    std::lock_guard lock(fake->mutex_);
                    fake->shown_.push_back(std::string(summary) + "|" + body);
                }
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
            },
            nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* owned = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            nullptr);
        if (owned) g_variant_unref(owned);
        g_main_context_pop_thread_default(context_);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }
    ~FakeNotifications() {
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit, [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(quit, context_);
        g_source_unref(quit);
        thread_.join();
        g_object_unref(bus_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    void click(guint32 id) {
        g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    GMainContext* context_;
    GMainLoop* loop_;
    GDBusConnection* bus_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> shown_;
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
            note(self.notify("Corvane有新版本", "版本 0.1.8 已发布。", [&] { note("clicked"); }, error) ? "shown" : error);
        });
        ASSERT_TRUE(wait_for(2));
        service.click(7);
        ASSERT_TRUE(wait_for(3));
    }
    EXPECT_EQ(events, (std::vector<std::string>{"failed", "shown", "clicked"}));
    EXPECT_EQ(service.shown(), (std::vector<std::string>{"Corvane有新版本|版本 0.1.8 已发布。"}));
}

}  // namespace
}  // namespace platform
