/*
 * Runs a ColorSchemeWatcher against a fake settings service on a private session bus and checks
 * what the rest of the program then sees. A scheme set in the fake travels by method reply or
 * signal to the watcher's thread, which updates the answer and runs the counting callback, while
 * the test thread polls for both. The fixture points the environment at its own bus and registry
 * file, so each theme result comes from values the tests chose.
 */
#include "platform/desktop_portal.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/registry.h"
#include "platform/theme.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/test_support.h"

namespace platform {
namespace {

// The portal's settings: color-scheme from `scheme`, through ReadOne as newer portals answer.
class FakePortal {
public:
    FakePortal(const std::string& address, std::uint32_t scheme)
        : scheme_(scheme),
          service_(address, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                   "<node><interface name='org.freedesktop.portal.Settings'>"
                   "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
                   "<arg type='v' direction='out'/></method>"
                   "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
                   "</interface></node>",
                   [this](const std::string&, GVariant* parameters) {
                       // The "&s" format lends pointers into `parameters` instead of copying, so
                       // nothing is freed here and neither string may be kept past this call.
                       const gchar *name_space = nullptr, *key = nullptr;
                       g_variant_get(parameters, "(&s&s)", &name_space, &key);
                       EXPECT_STREQ(name_space, "org.freedesktop.appearance");
                       EXPECT_STREQ(key, "color-scheme");
                       // The outer tuple is the reply's argument list and the number sits one
                       // variant deep in it, as the interface text above declares with type 'v'.
                       return g_variant_new("(v)", g_variant_new_uint32(scheme_.load()));
                   }) {}

    // The user picks another scheme: the portal says so to everyone listening.
    void change(std::uint32_t scheme) {
        // Stored before the signal goes out, so a ReadOne that arrives after the signal already
        // gets the new number.
        scheme_ = scheme;
        service_.emit("SettingChanged", g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                      g_variant_new_uint32(scheme)));
    }

private:
    // Declared ahead of service_, so it is initialised before the service can call the handler
    // that reads it and destroyed after the service is gone.
    std::atomic<std::uint32_t> scheme_;
    testsupport::FakeBusService service_;
};

class ColorSchemeWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the bodies need no check of their
        // own for the bus.
        if (!bus_.ready()) GTEST_SKIP() << "needs dbus-daemon";
    }
    int changes() const { return changes_.load(); }

    // The order of these members matters: hive_ and bus_ take their paths from dir_, and address_
    // takes its value from bus_. Destruction runs in reverse, so the folder object goes last of
    // them.
    testsupport::TempDir dir_;
    testsupport::ScopedEnv hive_{"CORVANE_REGISTRY_HKCU", (dir_.path() / "hkcu.toml").string()};
    testsupport::ScopedEnv forced_{"CORVANE_THEME", std::nullopt};
    testsupport::PrivateBus bus_{dir_.path()};
    testsupport::ScopedEnv address_{"DBUS_SESSION_BUS_ADDRESS", bus_.address()};
    // Atomic because the callback counts on the watcher's thread while the test thread reads.
    std::atomic<int> changes_{0};
};

// The portal's answer decides over the registry's, and its change signal is followed and told.
TEST_F(ColorSchemeWatcherTest, FollowsThePortalsSchemeAndItsChanges) {
    FakePortal portal(bus_.address(), 2);
    {
        ColorSchemeWatcher watcher([this] { ++changes_; });
        ASSERT_TRUE(testsupport::poll_until([] { return portal_color_scheme() == ColorScheme::prefer_light; }));
        EXPECT_TRUE(apps_use_light_theme()) << "the registry names no theme: dark without the portal";
        // The new answer can be visible before the callback has run, so the count is polled for as
        // well.
        EXPECT_TRUE(testsupport::poll_until([this] { return changes() == 1; }));

        portal.change(1);
        ASSERT_TRUE(testsupport::poll_until([] { return portal_color_scheme() == ColorScheme::prefer_dark; }));
        EXPECT_FALSE(apps_use_light_theme());
        EXPECT_TRUE(testsupport::poll_until([this] { return changes() == 2; }));

        // No preference leaves the choice to the registry.
        ASSERT_TRUE(registry::write_number(registry::Hive::current_user,
                                           "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                           "AppsUseLightTheme", 1));
        portal.change(0);
        ASSERT_TRUE(testsupport::poll_until([] { return portal_color_scheme() == ColorScheme::no_preference; }));
        // The portal's last scheme was dark, and an empty registry gave dark too, so true can only
        // come from the value 1 just written.
        EXPECT_TRUE(apps_use_light_theme());
    }
    // No polling needed: the block's end ran the watcher's destructor, which joins the thread.
    EXPECT_EQ(portal_color_scheme(), std::nullopt) << "forgotten with the watcher";
}

// Without a portal on the bus (and without a bus) there is no answer: the registry decides.
TEST_F(ColorSchemeWatcherTest, WithoutAPortalTheRegistryDecides) {
    for (const bool with_bus : {true, false}) {
        testsupport::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS",
                                       with_bus ? std::optional<std::string>(bus_.address()) : std::nullopt);
        // With no bus address set, a D-Bus client may look for a socket in the runtime folder; the
        // temporary folder keeps the real session's bus out of the test.
        testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", dir_.path().string());
        {
            ColorSchemeWatcher watcher([this] { ++changes_; });
            EXPECT_EQ(portal_color_scheme(), std::nullopt);
            EXPECT_FALSE(apps_use_light_theme());
        }
        // Read after the watcher has joined its thread, so no late callback can be missed.
        EXPECT_EQ(changes(), 0) << with_bus;
    }
}

}  // namespace
}  // namespace platform
