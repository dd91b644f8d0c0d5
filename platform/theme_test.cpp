/*
 * Checks both answers with the user's hive pointed at a file in a temporary folder. Values are
 * written through the registry functions and read back through the theme functions. Each check
 * builds on what the steps before it left in the registry and the environment, so their order
 * matters.
 */
#include "platform/theme.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ScopedEnv;

TEST(Theme, EnvironmentThenRegistryThenDark) {
    testsupport::TempDir dir;
    ScopedEnv hive("CORVANE_REGISTRY_HKCU", (dir / "hkcu.toml").string());
    // An override taken over from the shell that runs the tests would answer before the registry
    // is read.
    ScopedEnv unset("CORVANE_THEME", std::nullopt);
    EXPECT_FALSE(platform::apps_use_light_theme()) << "no value: dark";

    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    ASSERT_TRUE(platform::registry::write_number(platform::registry::Hive::current_user, key,
                                                 "AppsUseLightTheme", 1));
    EXPECT_TRUE(platform::apps_use_light_theme());
    {
        // The registry still holds 1 here, so a dark answer can come only from the variable.
        ScopedEnv forced("CORVANE_THEME", "dark");
        EXPECT_FALSE(platform::apps_use_light_theme());
    }
    {
        ScopedEnv other("CORVANE_THEME", "sepia");
        EXPECT_TRUE(platform::apps_use_light_theme()) << "an unknown override is ignored";
    }
    ASSERT_TRUE(platform::registry::write_number(platform::registry::Hive::current_user, key,
                                                 "AppsUseLightTheme", 0));
    EXPECT_FALSE(platform::apps_use_light_theme());
    // The reverse of the earlier override: the registry now holds 0, so light can come only from
    // the variable.
    ScopedEnv forced("CORVANE_THEME", "light");
    EXPECT_TRUE(platform::apps_use_light_theme());
}

TEST(Theme, TransparencyIsOffOnlyForAZero) {
    testsupport::TempDir dir;
    ScopedEnv hive("CORVANE_REGISTRY_HKCU", (dir / "hkcu.toml").string());
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    EXPECT_TRUE(platform::transparency_effects_enabled()) << "missing";
    // The text is a zero on purpose: if strings were converted to numbers, the effects would be
    // off.
    ASSERT_TRUE(platform::registry::write_string(platform::registry::Hive::current_user, key, "EnableTransparency", u"0"));
    EXPECT_TRUE(platform::transparency_effects_enabled()) << "not a number";
    ASSERT_TRUE(platform::registry::write_number(platform::registry::Hive::current_user, key, "EnableTransparency", 0));
    EXPECT_FALSE(platform::transparency_effects_enabled());
    ASSERT_TRUE(platform::registry::write_number(platform::registry::Hive::current_user, key, "EnableTransparency", 1));
    EXPECT_TRUE(platform::transparency_effects_enabled());
}

}  // namespace
